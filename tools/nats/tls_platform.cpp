/*
 * Defines the two tables of Windows calls, one constant and one that can be changed.
 */
#include "tls_platform.h"

// Filled by position: the entries must keep the order of the fields in TlsPlatformCalls.
const TlsPlatformCalls realTlsPlatform = {
    AcquireCredentialsHandleW,
    FreeCredentialsHandle,
    InitializeSecurityContextW,
    DeleteSecurityContext,
    ApplyControlToken,
    QueryContextAttributesW,
    DecryptMessage,
    EncryptMessage,
    FreeContextBuffer,
    CertOpenStore,
    CertCloseStore,
    CryptStringToBinaryA,
    CertAddEncodedCertificateToStore,
    CertAddStoreToCollection,
    CertGetCertificateChain,
    CertFreeCertificateChain,
    CertVerifyCertificateChainPolicy,
    CertEnumCertificatesInStore,
    CertFreeCertificateContext,
    CertFindExtension,
    CryptDecodeObjectEx,
    CertGetNameStringW,
    LocalFree,
    MultiByteToWideChar,
    WideCharToMultiByte,
    inet_pton,
    GetLastError,
};

// Defined after realTlsPlatform in the same file, so it copies a table already filled.
TlsPlatformCalls tlsPlatform = realTlsPlatform;
