// The NATS TLS session through its platform seam: a Schannel failure's line, the handles given
// back on every path, what comes of first bytes that are not TLS (in any pieces), and the
// certificate check's pure parts (PEM blocks, addresses). Every fake passes through to the
// real call unless told to fail. Handshakes against nats-server, and the certificates'
// verdicts, are e2e/test_nats_tls.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nats/tls_certificate.h"
#include "nats/tls_platform.h"
#include "nats/tls_session.h"

namespace {

struct Seen {
    int credentials = 0, credentialsFreed = 0, contexts = 0, contextsDeleted = 0;
    SECURITY_STATUS failAcquire = SEC_E_OK;   // told to fail: the status to return
    SECURITY_STATUS failFirstCall = SEC_E_OK;
};
Seen* seen;

SECURITY_STATUS SEC_ENTRY Acquire(SEC_WCHAR* principal, SEC_WCHAR* package, unsigned long use,
                                  void* logonId, void* authData, SEC_GET_KEY_FN getKey,
                                  void* getKeyArgument, PCredHandle credentials,
                                  PTimeStamp expiry) {
    if (seen->failAcquire != SEC_E_OK) return seen->failAcquire;
    SECURITY_STATUS status = realTlsPlatform.acquireCredentialsHandle(
        principal, package, use, logonId, authData, getKey, getKeyArgument, credentials, expiry);
    if (status == SEC_E_OK) seen->credentials++;
    return status;
}
SECURITY_STATUS SEC_ENTRY FreeCredentials(PCredHandle credentials) {
    seen->credentialsFreed++;
    return realTlsPlatform.freeCredentialsHandle(credentials);
}
SECURITY_STATUS SEC_ENTRY Initialize(PCredHandle credentials, PCtxtHandle context,
                                     SEC_WCHAR* target, unsigned long requirements,
                                     unsigned long reserved1, unsigned long representation,
                                     PSecBufferDesc input, unsigned long reserved2,
                                     PCtxtHandle newContext, PSecBufferDesc output,
                                     unsigned long* attributes, PTimeStamp expiry) {
    if (!context && seen->failFirstCall != SEC_E_OK) return seen->failFirstCall;
    SECURITY_STATUS status = realTlsPlatform.initializeSecurityContext(
        credentials, context, target, requirements, reserved1, representation, input, reserved2,
        newContext, output, attributes, expiry);
    if (!context && !FAILED(status)) seen->contexts++;
    return status;
}
SECURITY_STATUS SEC_ENTRY DeleteContext(PCtxtHandle context) {
    seen->contextsDeleted++;
    return realTlsPlatform.deleteSecurityContext(context);
}

class TlsSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        seen = &seen_;
        tlsPlatform = realTlsPlatform;
        tlsPlatform.acquireCredentialsHandle = Acquire;
        tlsPlatform.freeCredentialsHandle = FreeCredentials;
        tlsPlatform.initializeSecurityContext = Initialize;
        tlsPlatform.deleteSecurityContext = DeleteContext;
    }
    void TearDown() override {
        tlsPlatform = realTlsPlatform;
        // Every path gives back what it took.
        EXPECT_EQ(seen_.credentialsFreed, seen_.credentials);
        EXPECT_EQ(seen_.contextsDeleted, seen_.contexts);
    }

    std::unique_ptr<TlsSession> Start(std::string& error) {
        std::string flight;
        auto session = TlsSession::Start("127.0.0.1", TlsTrust{}, flight, error);
        if (session) {
            // A ClientHello: a handshake record of TLS's major version 3.
            EXPECT_GE(flight.size(), 5u);
            EXPECT_EQ(flight.substr(0, 2), std::string("\x16\x03", 2));
        }
        return session;
    }

    Seen seen_;
};

TEST_F(TlsSessionTest, StartsWithAClientHelloAndIsNotEstablishedYet) {
    std::string error, records;
    auto session = Start(error);
    ASSERT_TRUE(session) << error;
    EXPECT_FALSE(session->Established());
    EXPECT_EQ(session->Protocol(), "");
    EXPECT_FALSE(session->Seal("PING\r\n", records, error));
    EXPECT_EQ(error, "the TLS handshake is not done");
    EXPECT_EQ(records, "");
    EXPECT_EQ(seen_.contexts, 1);
}

TEST_F(TlsSessionTest, SchannelFailuresInWords) {
    struct Case {
        SECURITY_STATUS acquire, firstCall;
        const char* error;
    } cases[] = {
        {SEC_E_NO_CREDENTIALS, SEC_E_OK,
         "cannot get Schannel's credentials (0x8009030E, no credentials)"},
        {SEC_E_SECPKG_NOT_FOUND, SEC_E_OK,
         "cannot get Schannel's credentials (0x80090305, no Schannel package)"},
        {SEC_E_OK, SEC_E_INTERNAL_ERROR,
         "Schannel cannot start a TLS handshake (0x80090304, Schannel's internal error)"},
        {SEC_E_OK, SEC_E_ALGORITHM_MISMATCH,
         "Schannel cannot start a TLS handshake (0x80090331, no protocol version or cipher in "
         "common)"},
    };
    for (const Case& c : cases) {
        seen_.failAcquire = c.acquire;
        seen_.failFirstCall = c.firstCall;
        std::string error;
        EXPECT_FALSE(Start(error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(TlsSessionTest, FirstBytesThatAreNotTlsEndTheSessionInAnyPieces) {
    struct Case {
        std::vector<std::string> pieces;
        const char* error;  // from the last piece on
    } cases[] = {
        {{"-ERR 'Unknown Protocol Operation'\r\n"},
         "the broker did not answer in TLS (it sent \"-ERR 'Unknown Protocol O\")"},
        {{"\x16", "\x01"}, "the broker did not answer in TLS (it sent \"..\")"},
        {{std::string("\0\0\0", 3)}, "the broker did not answer in TLS (it sent \"...\")"},
    };
    for (const Case& c : cases) {
        std::string error;
        auto session = Start(error);
        ASSERT_TRUE(session) << error;
        TlsStep step;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            step = session->Receive(c.pieces[i]);
            if (i + 1 < c.pieces.size()) {
                EXPECT_EQ(step.error, "") << "piece " << i;
            }
        }
        EXPECT_EQ(step.error, c.error);
        EXPECT_EQ(step.plaintext, "");
        EXPECT_FALSE(step.established);
        // Dead from then on: the same error, nothing taken, nothing sealed.
        EXPECT_EQ(session->Receive(std::string("\x16\x03\x03\x00\x01", 5)).error, c.error);
        std::string records;
        EXPECT_FALSE(session->Seal("PING\r\n", records, error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(session->Established());
        EXPECT_EQ(session->Close(), "");
    }
}

TEST_F(TlsSessionTest, ARecordCutShortWaitsForTheRest) {
    std::string error;
    auto session = Start(error);
    ASSERT_TRUE(session) << error;
    // The header of a ServerHello of 80 bytes, and 3 of them: Schannel waits for the rest.
    TlsStep step = session->Receive(std::string("\x16\x03\x03\x00\x50\x02\x00\x00", 8));
    EXPECT_EQ(step.error, "");
    EXPECT_EQ(step.send, "");
    EXPECT_FALSE(step.established);
}

TEST(TlsCertificate, PemBlocks) {
    const std::string a = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----";
    const std::string b = "-----BEGIN CERTIFICATE-----\r\nBBBB\r\n-----END CERTIFICATE-----";
    struct Case {
        std::string text;
        std::vector<std::string> blocks;
        const char* error;
    } cases[] = {
        {a + "\n", {a}, ""},
        {"Subject: CN=test CA\n" + a + "\n\n# the next\n" + b + "\r\n", {a, b}, ""},
        {"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", {}, ""},
        {"", {}, ""},
        {a + "\n-----BEGIN CERTIFICATE-----\nCCCC\n", {a},
         "certificate 2 has no \"-----END CERTIFICATE-----\""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> blocks;
        std::string error;
        EXPECT_EQ(SplitPemCertificates(c.text, blocks, error), *c.error == '\0') << c.text;
        EXPECT_EQ(blocks, c.blocks) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(TlsCertificate, AddressesAndNames) {
    struct Case {
        const char* name;
        std::string bytes;  // empty: a DNS name
    } cases[] = {
        {"127.0.0.1", std::string("\x7F\x00\x00\x01", 4)},
        {"10.1.2.255", std::string("\x0A\x01\x02\xFF", 4)},
        {"::1", std::string(15, '\0') + "\x01"},
        {"[::1]", std::string(15, '\0') + "\x01"},
        {"fe80::2", "\xFE\x80" + std::string(13, '\0') + "\x02"},
        {"localhost", ""},
        {"broker.example", ""},
        {"127.0.0", ""},
        {"127.0.0.1.", ""},
        {"256.0.0.1", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(IpAddressBytes(c.name), c.bytes) << c.name;
}

}  // namespace
