/*
 * Decides whether a broker's certificate may be accepted for the server name that was dialled,
 * using Windows' certificate functions through tlsPlatform. LoadCaFile makes a memory store from a
 * PEM file, and CheckServerCertificate takes that store, or null to rely on Windows' own roots.
 * The check builds a chain, ties its root to the CA file if there is one, reads the chain's trust
 * status, runs the SSL policy and lastly compares IP addresses itself. The first step that refuses
 * sets the error text, and most refusals are worded by PolicyError from a Windows error code.
 */
#include "tls_certificate.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Only blocks with exactly this label are found, so a private key in the same file is passed over.
const char kBegin[] = "-----BEGIN CERTIFICATE-----";
const char kEnd[] = "-----END CERTIFICATE-----";
// The SSL policy's fdwChecks bits, as Windows' SDK defines them (wininet.h); MinGW's headers
// have none of them.
const DWORD kIgnoreUnknownCa = 0x00000100;
const DWORD kIgnoreNameMismatch = 0x00001000;

std::string Hex(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

std::string AddressText(const CRYPT_DATA_BLOB& address) {
    char text[48];
    if (address.cbData == 4) {
        const BYTE* b = address.pbData;
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        return text;
    }
    if (address.cbData != 16) return "an address of " + std::to_string(address.cbData) + " bytes";
    // The longest run of zero groups (two or more) is written "::", as people write IPv6.
    unsigned groups[8];
    // Groups are in network order, high byte first: bytes 0x20 0x01 make 0x2001.
    for (int i = 0; i < 8; ++i) groups[i] = address.pbData[2 * i] << 8 | address.pbData[2 * i + 1];
    // Starting at length 1 means a single zero group never counts as a run, and bestStart then
    // stays -1, which no index matches. The strict '>' below lets the first of two equal runs win.
    int bestStart = -1, bestLength = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > bestLength) bestStart = i, bestLength = j - i;
        // A non-zero group leaves j at i, so i must step by one itself or the loop would not end.
        i = j == i ? i + 1 : j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += "::";
            // One less than the run, as the loop's own ++i adds the last step. For
            // 2001:db8:0:0:1:0:0:1 the run is at 2 with length 2, so i goes to 3, then 4, and the
            // text becomes "2001:db8::1:0:0:1".
            i += bestLength - 1;
            continue;
        }
        // No separator at the very start or straight after "::", which already ends in ':'.
        if (!out.empty() && out.back() != ':') out += ':';
        std::snprintf(text, sizeof text, "%x", groups[i]);
        out += text;
    }
    return out;
}

// The certificate's subjectAltName, decoded (free with localFree), or null when it has none.
CERT_ALT_NAME_INFO* AltNames(PCCERT_CONTEXT certificate) {
    // The decoder allocates one block that holds the entries and the strings and bytes they point
    // to, so callers copy what they need before freeing it. An extension that can't be decoded
    // gives null too, just as if there were none.
    CERT_INFO* info = certificate->pCertInfo;
    CERT_EXTENSION* extension = tlsPlatform.certFindExtension(
        szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    if (!extension) return nullptr;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!tlsPlatform.cryptDecodeObjectEx(kEncoding, X509_ALTERNATE_NAME,
                                         extension->Value.pbData, extension->Value.cbData,
                                         CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
        return nullptr;
    return names;
}

std::string NameString(PCCERT_CONTEXT certificate, DWORD type, void* typePara) {
    wchar_t name[256];
    // The count includes the closing NUL, so 1 means an empty name.
    if (tlsPlatform.certGetNameStringW(certificate, type, 0, typePara, name, 256) <= 1) return {};
    return Utf8Text(name);
}

std::string CommonName(PCCERT_CONTEXT certificate) {
    return NameString(certificate, CERT_NAME_ATTR_TYPE, const_cast<char*>(szOID_COMMON_NAME));
}

bool ForAddress(PCCERT_CONTEXT certificate, const std::string& address) {
    CERT_ALT_NAME_INFO* names = AltNames(certificate);
    if (!names) return false;
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        // Compares raw bytes, length included, so a 4-byte IPv4 entry can't match a 16-byte IPv6
        // address, and the way an address is written doesn't matter.
        found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
                std::string(reinterpret_cast<const char*>(entry.IPAddress.pbData),
                            entry.IPAddress.cbData) == address;
    }
    tlsPlatform.localFree(names);
    return found;
}

bool InStore(HCERTSTORE store, PCCERT_CONTEXT wanted) {
    PCCERT_CONTEXT each = nullptr;
    // Each call frees the context passed in. A loop run to its end therefore leaves nothing to
    // free, while the early return must free the one it holds.
    while ((each = tlsPlatform.certEnumCertificatesInStore(store, each)) != nullptr) {
        // Equal encoded bytes mean the very same certificate, not merely one with the same
        // subject. The sizes are compared first so that std::equal stays within both buffers.
        if (each->cbCertEncoded == wanted->cbCertEncoded &&
            std::equal(each->pbCertEncoded, each->pbCertEncoded + each->cbCertEncoded,
                       wanted->pbCertEncoded)) {
            tlsPlatform.certFreeCertificateContext(each);
            return true;
        }
    }
    return false;
}

// Words both the codes from ChainTrustError and those from the SSL policy. The constants are
// signed HRESULTs, hence the casts to match a DWORD. serverName is used for a name mismatch only,
// and root for an untrusted root only.
std::string PolicyError(DWORD code, PCCERT_CONTEXT certificate, const std::string& serverName,
                        const std::string& root) {
    const std::string it = "the broker's certificate ";
    switch (code) {
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
        return it + "is for " + CertificateNames(certificate) + ", not " + serverName;
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
        return it + "is not trusted: its chain ends at \"" + root +
               "\", which is not one of Windows' trusted roots (give the broker's CA with "
               "--nats-ca)";
    case static_cast<DWORD>(CERT_E_CHAINING):
        return it + "is not trusted: its chain does not reach a root (an issuer is missing)";
    case static_cast<DWORD>(CERT_E_EXPIRED):
        return it + "(or one of its chain) has expired or is not valid yet";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
        return it + "is not one for a server (its extended key usage)";
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
        return it + "is not trusted: a signature in its chain does not verify";
    case static_cast<DWORD>(CRYPT_E_REVOKED):
        return it + "has been revoked";
    default:
        return it + "is refused by Windows' SSL policy (" + Hex(code) + ")";
    }
}
// What the chain builder itself found wrong, as the SSL policy's error code, or 0. Wine's SSL
// policy passes a chain that ends short of any root (a CA nobody gave), so the chain's own
// trust status is read first. With a CA file its root is outside Windows' store by design.
DWORD ChainTrustError(DWORD trust, bool withCaFile) {
    // Several bits can be set at once and the first match is the one reported: a chain both
    // expired and partial is called expired. Bits not tested here give 0 and are left to the SSL
    // policy.
    if (trust & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return static_cast<DWORD>(TRUST_E_CERT_SIGNATURE);
    if (trust & CERT_TRUST_IS_REVOKED) return static_cast<DWORD>(CRYPT_E_REVOKED);
    if (trust & CERT_TRUST_IS_NOT_TIME_VALID) return static_cast<DWORD>(CERT_E_EXPIRED);
    if (trust & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return static_cast<DWORD>(CERT_E_WRONG_USAGE);
    if (trust & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC))
        return static_cast<DWORD>(CERT_E_CHAINING);
    if (!withCaFile && (trust & CERT_TRUST_IS_UNTRUSTED_ROOT))
        return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
    return 0;
}
}  // namespace

std::wstring WideText(const std::string& text) {
    // The Windows call fails on a length of 0, so empty text is answered here.
    if (text.empty()) return {};
    int length = tlsPlatform.multiByteToWideChar(CP_UTF8, 0, text.data(),
                                                 static_cast<int>(text.size()), nullptr, 0);
    // The length was passed explicitly, so no closing NUL is counted and none has to be cut off.
    std::wstring wide(length > 0 ? length : 0, L'\0');
    if (length > 0)
        tlsPlatform.multiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        &wide[0], length);
    return wide;
}

std::string Utf8Text(const wchar_t* text) {
    int length = tlsPlatform.wideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr,
                                                 nullptr);
    if (length <= 1) return {};
    std::string out(length, '\0');
    tlsPlatform.wideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], length, nullptr, nullptr);
    // With -1 as the input length the closing NUL is counted and written: "abc" gives 4, cut back
    // to 3.
    out.resize(length - 1);
    return out;
}

bool SplitPemCertificates(std::string_view text, std::vector<std::string>& blocks,
                          std::string& error) {
    size_t at = 0;
    // Text outside the markers is ignored, so comments between certificates do no harm. Text with
    // no certificate at all returns true with nothing added, and the caller has to check for that.
    while ((at = text.find(kBegin, at)) != std::string_view::npos) {
        size_t end = text.find(kEnd, at);
        if (end == std::string_view::npos) {
            error = "certificate " + std::to_string(blocks.size() + 1) + " has no \"" + kEnd +
                    "\"";
            return false;
        }
        // Moves past the end marker, without the NUL that sizeof counts, so the block keeps both
        // its markers and the next search starts behind it.
        end += sizeof kEnd - 1;
        blocks.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return true;
}

std::string IpAddressBytes(const std::string& name) {
    std::string text = name;
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    unsigned char address[16];
    if (tlsPlatform.inetPton(AF_INET, text.c_str(), address) == 1)
        return std::string(reinterpret_cast<char*>(address), 4);
    if (tlsPlatform.inetPton(AF_INET6, text.c_str(), address) == 1)
        return std::string(reinterpret_cast<char*>(address), 16);
    return {};
}

// Returns a store the caller must close, or null with `error` set. A single bad certificate
// refuses the whole file.
HCERTSTORE LoadCaFile(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    if (!file) {
        error = "cannot read the CA file " + path;
        return nullptr;
    }
    std::vector<std::string> blocks;
    if (!SplitPemCertificates(text.str(), blocks, error)) {
        error = "the CA file " + path + ": " + error;
        return nullptr;
    }
    if (blocks.empty()) {
        error = "the CA file " + path + " holds no certificate (no \"" + kBegin + "\")";
        return nullptr;
    }
    HCERTSTORE store = tlsPlatform.certOpenStore(CERT_STORE_PROV_MEMORY, 0, 0,
                                                 CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (!store) {
        error = "cannot make a certificate store (" + Hex(tlsPlatform.getLastError()) + ")";
        return nullptr;
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        const std::string& block = blocks[i];
        // Base64 is longer than the bytes it stands for, so the block's own length is always room
        // enough. `size` goes in as that capacity and comes back as the number of bytes written.
        std::string der(block.size(), '\0');
        DWORD size = static_cast<DWORD>(der.size());
        bool added =
            tlsPlatform.cryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                                             CRYPT_STRING_BASE64HEADER,
                                             reinterpret_cast<BYTE*>(&der[0]), &size, nullptr,
                                             nullptr) &&
            tlsPlatform.certAddEncodedCertificateToStore(
                store, kEncoding, reinterpret_cast<const BYTE*>(der.data()), size,
                CERT_STORE_ADD_USE_EXISTING, nullptr);
        if (!added) {
            // The message is built before the store is closed, since closing it could change the
            // last error.
            error = "the CA file " + path + ": certificate " + std::to_string(i + 1) +
                    " is not one (" + Hex(tlsPlatform.getLastError()) + ")";
            tlsPlatform.certCloseStore(store, 0);
            return nullptr;
        }
    }
    return store;
}

std::vector<std::string> CertificateNameList(PCCERT_CONTEXT certificate) {
    std::vector<std::string> out;
    if (CERT_ALT_NAME_INFO* names = AltNames(certificate)) {
        for (DWORD i = 0; i < names->cAltEntry; ++i) {
            const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
            if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME)
                out.push_back(Utf8Text(entry.pwszDNSName));
            else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS)
                out.push_back(AddressText(entry.IPAddress));
        }
        tlsPlatform.localFree(names);
    }
    // The common name is a fallback, used only when the subjectAltName gave no DNS name or IP
    // address.
    if (out.empty()) {
        std::string common = CommonName(certificate);
        if (!common.empty()) out.push_back(common);
    }
    return out;
}

std::string CertificateNames(PCCERT_CONTEXT certificate) {
    std::string out;
    for (const std::string& name : CertificateNameList(certificate))
        out += (out.empty() ? "" : ", ") + name;
    return out.empty() ? "no name" : out;
}

// Neither `certificate` nor `caStore` is closed or freed here; the collection and the chain are
// released on every path. `error` is written only when the result is false.
bool CheckServerCertificate(PCCERT_CONTEXT certificate, HCERTSTORE caStore,
                            const std::string& serverName, std::string& error) {
    // The CA file's certificates are offered to the chain builder beside the intermediates the
    // server sent; its root is then one of them or the chain is refused below.
    HCERTSTORE extra = certificate->hCertStore;
    HCERTSTORE collection = nullptr;
    if (caStore) {
        collection = tlsPlatform.certOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
        if (!collection ||
            !tlsPlatform.certAddStoreToCollection(collection, certificate->hCertStore, 0, 0) ||
            !tlsPlatform.certAddStoreToCollection(collection, caStore, 0, 1)) {
            error = "cannot make a certificate store (" + Hex(tlsPlatform.getLastError()) + ")";
            if (collection) tlsPlatform.certCloseStore(collection, 0);
            return false;
        }
        extra = collection;
    }
    LPSTR serverUsage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    // A chain that doesn't allow server authentication is still built, but with the wrong-usage
    // bit in its trust status, which ChainTrustError reports.
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = serverUsage;
    // With a CA file nothing needs fetching; with Windows' roots, Windows may fetch a root it
    // has not cached yet.
    DWORD flags = caStore ? CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL : 0;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    bool built = tlsPlatform.certGetCertificateChain(nullptr, certificate, nullptr, extra, &para,
                                                     flags, nullptr, &chain);
    // Closing with flag 0 leaves valid the certificates that the chain still refers to.
    if (collection) tlsPlatform.certCloseStore(collection, 0);
    if (!built) {
        error = "cannot build the broker's certificate chain (" +
                Hex(tlsPlatform.getLastError()) + ")";
        return false;
    }
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    // Element 0 is the broker's certificate and the last one is where the chain ends: the root if
    // it is complete, the highest issuer found if not, or the broker's certificate itself if it is
    // self-signed. It belongs to the chain, so its name is copied before the chain is freed.
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    std::string rootName = NameString(root, CERT_NAME_SIMPLE_DISPLAY_TYPE, nullptr);
    // This is what ties the chain to the CA file. Both the trust status check and the SSL policy
    // below are told to overlook an unknown root when a CA file is given, so without this test a
    // chain to some other root would pass.
    if (caStore && !InStore(caStore, root)) {
        error = "the broker's certificate is not trusted: its chain ends at \"" + rootName +
                "\", which is not a certificate of the CA file";
        tlsPlatform.certFreeCertificateChain(chain);
        return false;
    }

    DWORD trustError = ChainTrustError(chain->TrustStatus.dwErrorStatus, caStore != nullptr);
    if (trustError != 0) {
        error = PolicyError(trustError, certificate, serverName, rootName);
        tlsPlatform.certFreeCertificateChain(chain);
        return false;
    }

    std::string address = IpAddressBytes(serverName);
    // The policy parameters hold a pointer into this string, so it must outlive the policy call.
    std::wstring wideName = WideText(serverName);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // The name check is switched off for an IP address only, because ForAddress makes that
    // comparison below; for a host name the policy does it.
    ssl.fdwChecks = (caStore ? kIgnoreUnknownCa : 0) |
                    (address.empty() ? 0 : kIgnoreNameMismatch);
    ssl.pwszServerName = &wideName[0];
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    bool verified = tlsPlatform.certVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain,
                                                                 &policy, &status);
    tlsPlatform.certFreeCertificateChain(chain);
    // The return value says only whether the check could be run; the verdict is in status.dwError.
    if (!verified) {
        error = "cannot check the broker's certificate (" + Hex(tlsPlatform.getLastError()) +
                ")";
        return false;
    }
    // Reached with an address only once everything else has passed, so a mismatch never hides
    // another reason for refusal.
    if (status.dwError == 0 && !address.empty() && !ForAddress(certificate, address)) {
        std::vector<std::string> names = CertificateNameList(certificate);
        if (std::find(names.begin(), names.end(), serverName) != names.end()) {
            error = "the broker's certificate names " + serverName +
                    " only as a DNS name or common name, not as an IP address (subjectAltName "
                    "IP:" + serverName + ")";
            return false;
        }
        // Takes the policy's own mismatch code, so the message below reads the same as for a host
        // name.
        status.dwError = static_cast<DWORD>(CERT_E_CN_NO_MATCH);
    }
    if (status.dwError != 0) {
        error = PolicyError(status.dwError, certificate, serverName, rootName);
        return false;
    }
    return true;
}
