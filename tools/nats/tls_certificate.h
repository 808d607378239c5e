#pragma once
// Judging the broker's certificate once Schannel has finished the handshake (the session asks
// Schannel not to judge it, so that one place decides, in words): the chain must end at a
// root the caller trusts (Windows' own roots, or the certificates of a CA file and nothing
// else), and the certificate must be for the name the client connected to.
//
// An IP address is matched only to the certificate's IP addresses (subjectAltName iPAddress),
// never to a DNS name or the common name that happens to read the same; a DNS name is left
// to Windows' SSL policy (subjectAltName DNS names, wildcards, the common name without them).
// Wine's policy (8.0) gets addresses wrong both ways: it ignores iPAddress entries (a
// certificate for IP:127.0.0.1 is refused for 127.0.0.1) and takes a DNS entry or common name
// that reads "127.0.0.1", so addresses are compared here and the policy is told to leave them.
#include "tls_platform.h"

#include <string>
#include <string_view>
#include <vector>

// The base64 blocks of "-----BEGIN CERTIFICATE-----" ... "-----END CERTIFICATE-----" in a
// PEM text, markers included, in their order; anything between the blocks is ignored. False
// with `error` set when a block has no end.
bool SplitPemCertificates(std::string_view text, std::vector<std::string>& blocks,
                          std::string& error);

// UTF-8 to UTF-16 and back, for the names Windows takes and gives.
std::wstring WideText(const std::string& text);
std::string Utf8Text(const wchar_t* text);

// The 4 or 16 bytes of an IPv4 or IPv6 address ("127.0.0.1", "::1", "[::1]"); empty when
// `name` is not an address.
std::string IpAddressBytes(const std::string& name);

// A memory store holding the certificates of the PEM file at `path`. Null with `error` set
// when the file cannot be read or holds no certificate, or a block is not one.
HCERTSTORE LoadCaFile(const std::string& path, std::string& error);

// The names a certificate is for, as a reader would list them: its subjectAltName DNS names
// and IP addresses, or its common name when it has none ("localhost", "127.0.0.2").
std::vector<std::string> CertificateNameList(PCCERT_CONTEXT certificate);
// The same, joined: "localhost, 127.0.0.2", or "no name".
std::string CertificateNames(PCCERT_CONTEXT certificate);

// Whether `certificate` (with the intermediates the server sent in its store) chains to a
// trusted root (those of `caStore`, or Windows' when null) and is for `serverName`. False with
// `error` set, in words ("the broker's certificate is for localhost, not 127.0.0.1").
bool CheckServerCertificate(PCCERT_CONTEXT certificate, HCERTSTORE caStore,
                            const std::string& serverName, std::string& error);
