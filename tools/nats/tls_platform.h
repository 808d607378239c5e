/*
 * Declares a table of function pointers that carry the signatures of the Windows functions, and
 * two instances of it, one constant and one changeable. The session reaches Schannel, the
 * certificate functions and the text conversions through the changeable one. It is a plain global
 * without a lock, so an entry may be swapped only while no session is calling through it. The
 * order of the includes matters: winsock2.h comes before windows.h, which could otherwise pull in
 * the older winsock.h, and SECURITY_WIN32 must be defined before the security headers.
 */
#pragma once
// The one seam between the TLS session and Windows: every SSPI (Schannel) and CryptoAPI call
// the session makes goes through this table. Production points at the real functions; a test
// swaps an entry to force a failure (or to watch a call) and restores the table after, as the
// plug-in's own seam does (plugin/transport/platform.h).
#define SECURITY_WIN32
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

// The real table is initialized by position, so a field added or moved here needs the same change
// in tls_platform.cpp.
struct TlsPlatformCalls {
    // SSPI
    SECURITY_STATUS(SEC_ENTRY* acquireCredentialsHandle)(
        SEC_WCHAR* principal, SEC_WCHAR* package, unsigned long use, void* logonId,
        void* authData, SEC_GET_KEY_FN getKey, void* getKeyArgument, PCredHandle credentials,
        PTimeStamp expiry);
    SECURITY_STATUS(SEC_ENTRY* freeCredentialsHandle)(PCredHandle credentials);
    // The session passes a null `context` and no input on the first call, then the same handle as
    // `context` and `newContext`. The calls for the handshake and for closing both go through
    // here.
    SECURITY_STATUS(SEC_ENTRY* initializeSecurityContext)(
        PCredHandle credentials, PCtxtHandle context, SEC_WCHAR* targetName,
        unsigned long requirements, unsigned long reserved1, unsigned long dataRepresentation,
        PSecBufferDesc input, unsigned long reserved2, PCtxtHandle newContext,
        PSecBufferDesc output, unsigned long* attributes, PTimeStamp expiry);
    SECURITY_STATUS(SEC_ENTRY* deleteSecurityContext)(PCtxtHandle context);
    // Hands Schannel the shutdown request; the next initializeSecurityContext then produces the
    // closing bytes.
    SECURITY_STATUS(SEC_ENTRY* applyControlToken)(PCtxtHandle context, PSecBufferDesc input);
    // What `buffer` must point to depends on `attribute`. For the remote certificate it receives a
    // context that the caller has to free.
    SECURITY_STATUS(SEC_ENTRY* queryContextAttributes)(PCtxtHandle context,
                                                      unsigned long attribute, void* buffer);
    // Works in place and rewrites the types, pointers and lengths in `message`, so the results
    // point into the caller's input.
    SECURITY_STATUS(SEC_ENTRY* decryptMessage)(PCtxtHandle context, PSecBufferDesc message,
                                              unsigned long sequence, unsigned long* quality);
    // Encrypts in place too, and may lower the buffer lengths to what was really used.
    SECURITY_STATUS(SEC_ENTRY* encryptMessage)(PCtxtHandle context, unsigned long quality,
                                              PSecBufferDesc message, unsigned long sequence);
    // Frees the output tokens that Schannel allocates under ISC_REQ_ALLOCATE_MEMORY.
    SECURITY_STATUS(SEC_ENTRY* freeContextBuffer)(void* buffer);

    // CryptoAPI: the CA file's store, the server's chain and its name.
    HCERTSTORE(WINAPI* certOpenStore)(LPCSTR provider, DWORD encoding, HCRYPTPROV_LEGACY prov,
                                      DWORD flags, const void* parameter);
    // The session's State closes its CA store with this when it is destroyed.
    BOOL(WINAPI* certCloseStore)(HCERTSTORE store, DWORD flags);
    BOOL(WINAPI* cryptStringToBinaryA)(LPCSTR text, DWORD length, DWORD format, BYTE* binary,
                                       DWORD* binaryLength, DWORD* skip, DWORD* usedFormat);
    BOOL(WINAPI* certAddEncodedCertificateToStore)(HCERTSTORE store, DWORD encoding,
                                                   const BYTE* encoded, DWORD length,
                                                   DWORD disposition, PCCERT_CONTEXT* added);
    BOOL(WINAPI* certAddStoreToCollection)(HCERTSTORE collection, HCERTSTORE sibling,
                                           DWORD flags, DWORD priority);
    BOOL(WINAPI* certGetCertificateChain)(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate,
                                          LPFILETIME time, HCERTSTORE additionalStore,
                                          PCERT_CHAIN_PARA para, DWORD flags, LPVOID reserved,
                                          PCCERT_CHAIN_CONTEXT* chain);
    VOID(WINAPI* certFreeCertificateChain)(PCCERT_CHAIN_CONTEXT chain);
    BOOL(WINAPI* certVerifyCertificateChainPolicy)(LPCSTR policy, PCCERT_CHAIN_CONTEXT chain,
                                                   PCERT_CHAIN_POLICY_PARA para,
                                                   PCERT_CHAIN_POLICY_STATUS status);
    // Frees `previous` as it moves on, so a loop that stops early must free the certificate it
    // holds, and one that runs to null must not.
    PCCERT_CONTEXT(WINAPI* certEnumCertificatesInStore)(HCERTSTORE store,
                                                        PCCERT_CONTEXT previous);
    BOOL(WINAPI* certFreeCertificateContext)(PCCERT_CONTEXT certificate);
    PCERT_EXTENSION(WINAPI* certFindExtension)(LPCSTR oid, DWORD count,
                                               CERT_EXTENSION extensions[]);
    BOOL(WINAPI* cryptDecodeObjectEx)(DWORD encoding, LPCSTR type, const BYTE* encoded,
                                      DWORD length, DWORD flags, PCRYPT_DECODE_PARA para,
                                      void* decoded, DWORD* decodedLength);
    DWORD(WINAPI* certGetNameStringW)(PCCERT_CONTEXT certificate, DWORD type, DWORD flags,
                                      void* typePara, LPWSTR name, DWORD nameLength);
    HLOCAL(WINAPI* localFree)(HLOCAL memory);

    // Text: certificate names are UTF-16, an address is parsed as Winsock does.
    int(WINAPI* multiByteToWideChar)(UINT codePage, DWORD flags, LPCCH text, int length,
                                     LPWSTR wide, int wideLength);
    int(WINAPI* wideCharToMultiByte)(UINT codePage, DWORD flags, LPCWCH wide, int wideLength,
                                     LPSTR text, int length, LPCCH defaultChar,
                                     LPBOOL usedDefault);
    INT(WSAAPI* inetPton)(INT family, PCSTR text, PVOID address);
    // Must be read straight after the call that failed, before another call replaces the value.
    DWORD(WINAPI* getLastError)();
};

extern TlsPlatformCalls tlsPlatform;

// The real functions, for restoring the seam.
extern const TlsPlatformCalls realTlsPlatform;
