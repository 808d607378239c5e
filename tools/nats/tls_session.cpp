// The Schannel handshake and record layer over buffers, after the pattern of Microsoft's
// "stream" SSPI clients: InitializeSecurityContext is fed what the server sent until it says
// SEC_E_OK, keeping any bytes it reports as extra (the start of the next record); from then
// on DecryptMessage and EncryptMessage work on whole records, the former in place.
#include "tls_session.h"

#include <cstdio>

#include "tls_certificate.h"
#include "tls_platform.h"

namespace {
// Passed to every InitializeSecurityContext call here, from the first flight to the closing one.
// ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate the output tokens, which is why AppendToken
// frees them; ISC_REQ_MANUAL_CRED_VALIDATION goes with the credentials' flag of the same purpose.
const unsigned long kRequirements = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                    ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                                    ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                    ISC_REQ_MANUAL_CRED_VALIDATION;

// The code comes first and the words follow when the status is listed: SEC_E_ILLEGAL_MESSAGE gives
// "0x80090326, a message that is not valid TLS", an unlisted status the code alone.
std::string StatusText(SECURITY_STATUS status) {
    const char* meaning = nullptr;
    switch (status) {
    case SEC_E_ILLEGAL_MESSAGE: meaning = "a message that is not valid TLS"; break;
    case SEC_E_INVALID_TOKEN: meaning = "the data is not valid TLS"; break;
    case SEC_E_ALGORITHM_MISMATCH: meaning = "no protocol version or cipher in common"; break;
    case SEC_E_INTERNAL_ERROR: meaning = "Schannel's internal error"; break;
    case SEC_E_NO_CREDENTIALS: meaning = "no credentials"; break;
    case SEC_E_SECPKG_NOT_FOUND: meaning = "no Schannel package"; break;
    case SEC_E_UNSUPPORTED_FUNCTION: meaning = "not supported by Schannel"; break;
    case SEC_E_INSUFFICIENT_MEMORY: meaning = "out of memory"; break;
    case SEC_E_DECRYPT_FAILURE: meaning = "a record does not decrypt"; break;
    case SEC_E_MESSAGE_ALTERED: meaning = "a record was altered"; break;
    case SEC_E_CONTEXT_EXPIRED: meaning = "the session has ended"; break;
    case SEC_E_CERT_UNKNOWN: meaning = "a certificate Schannel cannot read"; break;
    case SEC_E_INVALID_HANDLE: meaning = "an invalid handle"; break;
    default: break;
    }
    // "0x", eight digits and the ending null take 11 of the 16 bytes.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return meaning ? std::string(code) + ", " + meaning : std::string(code);
}

// What a reader can see of bytes that were meant to be TLS: the start, unprintables as dots.
std::string Shown(const std::string& bytes) {
    std::string out;
    // At most 24 bytes are shown: "HTTP/1.1 400 Bad Request" just fits, and the line end after it
    // is cut.
    for (size_t i = 0; i < bytes.size() && i < 24; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    return out;
}

// The server's refusal when `bytes` hold a TLS alert still in plain text (one before the
// keys are agreed, as a server sends when it takes nothing of the ClientHello), in words;
// empty when there is none. Schannel under Wine reports every one as its internal error.
std::string PlainAlert(const std::string& bytes) {
    // Walks from record to record: a header is 5 bytes, the type, two of version and two of
    // length, high byte first. A header that is cut short ends the loop.
    for (size_t at = 0; at + 5 <= bytes.size();) {
        const unsigned char* record = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
        size_t length = record[3] << 8 | record[4];
        // A plain alert is exactly two bytes, level and description; an encrypted one is longer
        // and is passed over. For 15 03 03 00 02 02 28 the length is 2, all 7 bytes are there, and
        // the last one, 0x28, gives "alert 40, handshake_failure".
        if (record[0] == 0x15 && length == 2 && at + 7 <= bytes.size()) {
            int description = record[6];
            const char* name = description == 40    ? "handshake_failure"
                               : description == 70  ? "protocol_version"
                               : description == 71  ? "insufficient_security"
                               : description == 42  ? "bad_certificate"
                               : description == 47  ? "illegal_parameter"
                               : description == 50  ? "decode_error"
                               : description == 80  ? "internal_error"
                               : description == 112 ? "unrecognized_name"
                               : description == 116 ? "certificate_required"
                                                    : "";
            std::string text = "the broker refused the TLS handshake (alert " +
                               std::to_string(description);
            // A description without a name above is given by its number alone, as in "(alert 48)".
            return text + (*name ? std::string(", ") + name : std::string()) + ")";
        }
        // This may step past the end when the record is not all here; the loop's condition then
        // stops it.
        at += 5 + length;
    }
    return {};
}

// Takes over a token Schannel allocated: copies it to the end of `out` and frees it, even when its
// length is zero. A null token adds nothing, so callers need not test for one.
void AppendToken(std::string& out, SecBuffer& token) {
    if (token.pvBuffer && token.cbBuffer)
        out.append(static_cast<const char*>(token.pvBuffer), token.cbBuffer);
    if (token.pvBuffer) tlsPlatform.freeContextBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
}
}  // namespace

// All that one session holds: its handles, the bytes not yet consumed and where it stands.
// `failure` and `closed` are final, while `handshaking` and `established` can go back when the
// server sends messages after the handshake.
struct TlsSession::State {
    std::string serverName;
    std::wstring targetName;  // for SNI; empty for an address, which SNI does not carry
    HCERTSTORE caStore = nullptr;  // null: Windows' roots
    CredHandle credentials = {};
    // Tells the destructor whether the handle beside it was really obtained; haveContext does the
    // same for the context.
    bool haveCredentials = false;
    CtxtHandle context = {};
    bool haveContext = false;

    std::string incoming;       // read and not yet taken by Schannel
    bool serverSpoke = false;   // the first bytes were judged TLS or not
    bool handshaking = true;    // Schannel has not said SEC_E_OK (or renegotiates)
    // Set only by Accept, after the certificate has passed. With `handshaking` already false and
    // this still false, the certificate was refused or the sizes could not be had.
    bool established = false;
    bool closed = false;
    // Once not empty, Receive repeats it, Seal refuses with it and Close produces nothing.
    std::string failure;
    // All zero until Accept fills it. Seal must not run before that: a zero cbMaximumMessage would
    // make its loop cut pieces of no length for ever.
    SecPkgContext_StreamSizes sizes = {};

    // Start can give up halfway, so each handle is released only if it was obtained. The context
    // goes before the credentials it was made from.
    ~State() {
        if (haveContext) tlsPlatform.deleteSecurityContext(&context);
        if (haveCredentials) tlsPlatform.freeCredentialsHandle(&credentials);
        if (caStore) tlsPlatform.certCloseStore(caStore, 0);
    }

    // Null tells Schannel there is no name to send. The pointer is into targetName, which
    // therefore must not change during a call.
    SEC_WCHAR* Target() { return targetName.empty() ? nullptr : &targetName[0]; }

    void Fail(TlsStep& step, std::string error) {
        failure = std::move(error);
        step.error = failure;
    }

    // One call of InitializeSecurityContext on what was read; true when worth another.
    bool HandshakeCall(TlsStep& step) {
        // The second, empty buffer is where Schannel reports bytes it did not use; without it a
        // record that arrived behind the handshake message would be lost.
        SecBuffer in[2] = {{static_cast<unsigned long>(incoming.size()), SECBUFFER_TOKEN,
                            &incoming[0]},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
        SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &out};
        unsigned long attributes = 0;
        SECURITY_STATUS status = tlsPlatform.initializeSecurityContext(
            &credentials, &context, Target(), kRequirements, 0, 0, &inDesc, 0, &context,
            &outDesc, &attributes, nullptr);
        AppendToken(step.send, out);  // with ISC_REQ_EXTENDED_ERROR an error brings its alert
        // Nothing is taken from `incoming`, so the next Receive appends to it and the same record
        // is tried again, longer.
        if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            Fail(step, "the broker asks for a client certificate, which this client has not");
            return false;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
            // `incoming` has not been trimmed yet, so the alert that made Schannel fail can still
            // be found in it.
            std::string alert = PlainAlert(incoming);
            Fail(step, !alert.empty() ? alert
                                      : "the TLS handshake with the broker failed (" +
                                            StatusText(status) + ")");
            return false;
        }
        // The unused bytes are the tail of the input, so their count is enough: of 300 bytes with
        // 80 extra, the first 220 are dropped and the 80 stay for the next call.
        if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0)
            incoming.erase(0, incoming.size() - in[1].cbBuffer);
        else
            incoming.clear();
        // With bytes left the next message may already be here; with none, Schannel has to wait
        // for the socket.
        if (status == SEC_I_CONTINUE_NEEDED) return !incoming.empty();
        handshaking = false;
        // What is left after the last handshake message is already records, which Receive's loop
        // passes to DecryptCall because `handshaking` is now false.
        return Accept(step) && !incoming.empty();
    }

    // Schannel is done: the certificate decides, then the record sizes are asked once.
    bool Accept(TlsStep& step) {
        // The query hands over a certificate context that belongs to this method. It is freed
        // right after the check, before the result is looked at, so that both outcomes release it.
        PCCERT_CONTEXT certificate = nullptr;
        SECURITY_STATUS status = tlsPlatform.queryContextAttributes(
            &context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
        if (status != SEC_E_OK || !certificate) {
            Fail(step, "the broker sent no certificate (" + StatusText(status) + ")");
            return false;
        }
        std::string error;
        bool good = CheckServerCertificate(certificate, caStore, serverName, error);
        tlsPlatform.certFreeCertificateContext(certificate);
        if (!good) {
            Fail(step, error);
            return false;
        }
        // Runs again when a handshake is repeated, so the sizes Seal uses follow the current state
        // of the session.
        status = tlsPlatform.queryContextAttributes(&context, SECPKG_ATTR_STREAM_SIZES, &sizes);
        if (status != SEC_E_OK) {
            Fail(step, "Schannel gives no record sizes (" + StatusText(status) + ")");
            return false;
        }
        established = true;
        return true;
    }

    // One record (or what is left of one); true when worth another.
    bool DecryptCall(TlsStep& step) {
        // DecryptMessage wants four buffers for a stream: the input in the first and three empty
        // ones. On return it has relabelled them as header, data, trailer and extra, in places the
        // caller must not assume.
        SecBuffer buffers[4] = {{static_cast<unsigned long>(incoming.size()), SECBUFFER_DATA,
                                 &incoming[0]},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
        SECURITY_STATUS status = tlsPlatform.decryptMessage(&context, &desc, 0, nullptr);
        // The record is not whole yet; `incoming` is kept as it is and grows with the next
        // Receive.
        if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
            Fail(step, "the broker's TLS records do not decrypt (" + StatusText(status) + ")");
            return false;
        }
        // The buffers point into `incoming`, decrypted in place: copy out before changing it.
        std::string extra;
        // Found by type, not by position. Header and trailer are skipped, and the extra bytes are
        // the start of the next record.
        for (SecBuffer& buffer : buffers) {
            const char* bytes = static_cast<const char*>(buffer.pvBuffer);
            if (buffer.BufferType == SECBUFFER_DATA && bytes)
                step.plaintext.append(bytes, buffer.cbBuffer);
            else if (buffer.BufferType == SECBUFFER_EXTRA && bytes)
                extra.assign(bytes, buffer.cbBuffer);
        }
        incoming = std::move(extra);
        // The server has sent its close_notify. Plaintext gathered earlier in this Receive still
        // reaches the caller in the same step.
        if (status == SEC_I_CONTEXT_EXPIRED) {
            closed = true;
            return false;
        }
        if (status == SEC_I_RENEGOTIATE) {
            // TLS 1.3's messages after the handshake come this way: Schannel wants them
            // through InitializeSecurityContext, and the certificate is judged again.
            handshaking = true;
            established = false;
            // If the message is whole and accepted, `established` is true again before Receive
            // returns, so the caller sees no gap. If not, `handshaking` stays true and later bytes
            // go to HandshakeCall.
            return HandshakeCall(step);
        }
        return !incoming.empty();
    }
};

TlsSession::TlsSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
TlsSession::~TlsSession() = default;

// Gets everything the session needs in order: the CA store, the credentials, then the context with
// its first bytes. On failure it returns null with `error` set, and State's destructor releases
// what was obtained so far. The caller must send `firstFlight` before the server has anything to
// answer.
std::unique_ptr<TlsSession> TlsSession::Start(const std::string& serverName,
                                              const TlsTrust& trust, std::string& firstFlight,
                                              std::string& error) {
    auto state = std::make_unique<State>();
    state->serverName = serverName;
    if (IpAddressBytes(serverName).empty()) state->targetName = WideText(serverName);
    if (!trust.caFile.empty()) {
        state->caStore = LoadCaFile(trust.caFile, error);
        // A CA file that cannot be loaded ends the attempt; going on with a null store would mean
        // trusting Windows' roots instead.
        if (!state->caStore) return nullptr;
    }

    // Manual validation: Schannel finishes the handshake whatever the certificate, and
    // CheckServerCertificate alone decides, with the CA file when there is one.
    SCHANNEL_CRED settings = {};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    // SCH_CRED_NO_DEFAULT_CREDS keeps Schannel from choosing a client certificate by itself; a
    // broker that asks for one is then reported by HandshakeCall.
    settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    SECURITY_STATUS status = tlsPlatform.acquireCredentialsHandle(
        nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &settings,
        nullptr, nullptr, &state->credentials, nullptr);
    if (status != SEC_E_OK) {
        error = "cannot get Schannel's credentials (" + StatusText(status) + ")";
        return nullptr;
    }
    state->haveCredentials = true;

    SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &out};
    unsigned long attributes = 0;
    // No context and no input yet: this call creates the context and produces the ClientHello.
    status = tlsPlatform.initializeSecurityContext(
        &state->credentials, nullptr, state->Target(), kRequirements, 0, 0, nullptr, 0,
        &state->context, &outDesc, &attributes, nullptr);
    // A client cannot be finished before the server has spoken, so even SEC_E_OK counts as a
    // failure here.
    if (status != SEC_I_CONTINUE_NEEDED) {
        // The call did make a context in this case, and the flag lets State's destructor delete
        // it.
        if (status == SEC_E_OK) state->haveContext = true;
        if (out.pvBuffer) tlsPlatform.freeContextBuffer(out.pvBuffer);
        error = "Schannel cannot start a TLS handshake (" + StatusText(status) + ")";
        return nullptr;
    }
    state->haveContext = true;
    firstFlight.clear();
    AppendToken(firstFlight, out);
    return std::unique_ptr<TlsSession>(new TlsSession(std::move(state)));
}

// Adds the bytes to those left over and runs Schannel until it needs more. One call may finish the
// handshake and decrypt data behind it, so the caller has to look at every field of the step:
// bytes to send can come together with an error.
TlsStep TlsSession::Receive(std::string_view bytes) {
    State& s = *state_;
    TlsStep step;
    step.established = s.established;
    step.closed = s.closed;
    step.error = s.failure;
    // After a failure or the server's close, new bytes are dropped and the same outcome is
    // reported again.
    if (!s.failure.empty() || s.closed) return step;

    s.incoming.append(bytes.data(), bytes.size());
    // A server that is not speaking TLS would leave Schannel waiting for a record that never
    // ends: its first bytes must be the header of a handshake record or of an alert.
    if (!s.serverSpoke && !s.incoming.empty()) {
        unsigned char type = static_cast<unsigned char>(s.incoming[0]);
        // 0x16 is a handshake record, 0x15 an alert, and 0x03 the major version they share. A
        // broker that greets with "INFO {" starts with 0x49 and is refused at once.
        bool tls = (type == 0x16 || type == 0x15) &&
                   (s.incoming.size() < 2 || s.incoming[1] == 0x03);
        if (!tls) {
            s.Fail(step, "the broker did not answer in TLS (it sent \"" + Shown(s.incoming) +
                             "\")");
            return step;
        }
        // A single byte leaves the question open, so the version byte is still checked when it
        // arrives.
        s.serverSpoke = s.incoming.size() >= 2;
    }
    bool more = !s.incoming.empty();
    // The choice is made anew on each pass, because either call can change `handshaking`. Each
    // call returns true only with bytes left, so the loop ends when `incoming` is used up or holds
    // only part of a record.
    while (more && s.failure.empty())
        more = s.handshaking ? s.HandshakeCall(step) : s.DecryptCall(step);
    // Filled in again, since the calls above may have changed what was set at the start.
    step.established = s.established;
    step.closed = s.closed;
    return step;
}

// Appends to `records` without clearing it, and an empty plaintext gives true with nothing added.
// On false, `records` may already hold pieces sealed before the failure and should not be sent.
bool TlsSession::Seal(std::string_view plaintext, std::string& records, std::string& error) {
    State& s = *state_;
    if (!s.failure.empty() || !s.established || s.closed) {
        error = !s.failure.empty() ? s.failure
                : s.closed         ? std::string("the TLS session has ended")
                                   : std::string("the TLS handshake is not done");
        return false;
    }
    const SecPkgContext_StreamSizes& sizes = s.sizes;
    std::string record;
    while (!plaintext.empty()) {
        // Longer text is cut into several records: with a cbMaximumMessage of 16384, 40000 bytes
        // become 16384, 16384 and 7232.
        size_t length = plaintext.size() < sizes.cbMaximumMessage ? plaintext.size()
                                                                  : sizes.cbMaximumMessage;
        // Header, data and trailer lie in one block, in the order they are sent, and are encrypted
        // in place.
        record.assign(sizes.cbHeader + length + sizes.cbTrailer, '\0');
        record.replace(sizes.cbHeader, length, plaintext.data(), length);
        char* at = &record[0];
        SecBuffer buffers[4] = {
            {sizes.cbHeader, SECBUFFER_STREAM_HEADER, at},
            {static_cast<unsigned long>(length), SECBUFFER_DATA, at + sizes.cbHeader},
            {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, at + sizes.cbHeader + length},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
        SECURITY_STATUS status = tlsPlatform.encryptMessage(&s.context, 0, &desc, 0);
        if (status != SEC_E_OK) {
            // Final for the whole session: a record lost here would leave the two sides' sequence
            // out of step.
            s.failure = error = "cannot encrypt for the broker (" + StatusText(status) + ")";
            return false;
        }
        // The lengths are read back after the call because the trailer can come out shorter than
        // cbTrailer; sending the full reserve would add stray bytes.
        for (int i = 0; i < 3; ++i)
            records.append(static_cast<const char*>(buffers[i].pvBuffer), buffers[i].cbBuffer);
        plaintext.remove_prefix(length);
    }
    return true;
}

bool TlsSession::Established() const {
    return state_->established && state_->failure.empty() && !state_->closed;
}

std::string TlsSession::Protocol() const {
    // Before the handshake is accepted there is no agreed version to ask for, and the text is
    // empty.
    if (!state_->established) return {};
    SecPkgContext_ConnectionInfo info = {};
    if (tlsPlatform.queryContextAttributes(&state_->context, SECPKG_ATTR_CONNECTION_INFO,
                                           &info) != SEC_E_OK)
        return {};
    switch (info.dwProtocol) {
    case SP_PROT_TLS1_3_CLIENT: return "TLS 1.3";
    case SP_PROT_TLS1_2_CLIENT: return "TLS 1.2";
    case SP_PROT_TLS1_1_CLIENT: return "TLS 1.1";
    case SP_PROT_TLS1_0_CLIENT: return "TLS 1.0";
    // A version not listed is still TLS, so it gets the bare name and not an empty text.
    default: return "TLS";
    }
}

// Makes the close_notify bytes for the caller to send, and ends the session on this side. The
// result is empty when there is no context, when the session has failed or was closed before, or
// when Schannel gives no token.
std::string TlsSession::Close() {
    State& s = *state_;
    std::string bytes;
    if (!s.haveContext || !s.failure.empty()) return bytes;
    DWORD shutdown = SCHANNEL_SHUTDOWN;
    SecBuffer control = {sizeof shutdown, SECBUFFER_TOKEN, &shutdown};
    SecBufferDesc controlDesc = {SECBUFFER_VERSION, 1, &control};
    // The token only records the request; the InitializeSecurityContext call after it, without
    // input, writes the message. Its status is not needed, since AppendToken copes with no output.
    if (tlsPlatform.applyControlToken(&s.context, &controlDesc) == SEC_E_OK) {
        SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &out};
        unsigned long attributes = 0;
        tlsPlatform.initializeSecurityContext(&s.credentials, &s.context, s.Target(),
                                              kRequirements, 0, 0, nullptr, 0, &s.context,
                                              &outDesc, &attributes, nullptr);
        AppendToken(bytes, out);
    }
    // Set last, so that it does not stop this call, and whether or not Schannel made a message. A
    // second Close then returns nothing, and Seal and Receive refuse.
    s.failure = "the TLS session was closed";
    return bytes;
}
