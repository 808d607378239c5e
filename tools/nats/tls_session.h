#pragma once
// TlsSession: a TLS client over Windows' own Schannel (SSPI) that owns no socket. The caller
// reads and writes the connection however it likes (the NATS client on Boost.Asio); the
// session only turns bytes read into bytes to write and plaintext, and plaintext into records.
// NATS speaks plain text first (the server's INFO line) and only then TLS, which is why the
// session starts on a connection that is already open. One thread at a time; never blocks,
// never throws.
//
//     std::string flight, error;
//     auto tls = TlsSession::Start("127.0.0.1", TlsTrust{caFile}, flight, error);
//     if (!tls) fail(error);              // no credentials, an unreadable CA file, ...
//     write(flight);                      // the ClientHello
//     on every read of `bytes`:
//         TlsStep step = tls->Receive(bytes);
//         write(step.send);               // handshake records (or an alert), may be empty
//         deliver(step.plaintext);        // what the server sent, decrypted, may be empty
//         if (!step.error.empty()) fail(step.error);   // the session is dead: close
//         if (step.closed) ...;           // the server's close_notify: no more plaintext
//         if (step.established) ...;      // the handshake is done and the certificate good
//     to send: if (!tls->Seal(plaintext, records, error)) fail(error); write(records);
//     to end:  write(tls->Close());       // close_notify; then close the socket
//
// `Receive` takes bytes in any pieces (a record split over reads, several records in one)
// and keeps what is not yet a whole record. Plaintext that arrives in the same read as the
// end of the handshake comes in that same step. Seal works only once Established().
//
// The server's certificate: Schannel is told not to judge it (manual validation); when the
// handshake is done the session checks the chain itself, against Windows' root store or, with
// a CA file, against the certificates of that file only, and checks that the certificate is
// for `serverName` (a DNS name, or an IPv4/IPv6 address matched to the certificate's IP
// addresses). A failure is an error of the step, in words, for example:
//     the broker's certificate is for localhost, not 127.0.0.1
//     the broker's certificate is not trusted: its chain ends at "127.0.0.1", which is not
//         a certificate of the CA file
//     the broker did not answer in TLS (it sent "-ERR 'Unknown Protoc")
//     the broker refused the TLS handshake (alert 42, bad_certificate)
// Every error names what happened and never a secret; Windows' codes come as 0x80090308 with
// their meaning where known.
#include <memory>
#include <string>
#include <string_view>

struct TlsTrust {
    // A PEM file of certificate authorities (one or more "BEGIN CERTIFICATE" blocks): the
    // server's chain must end at one of them. Empty: Windows' own trusted roots.
    std::string caFile;
};

struct TlsStep {
    std::string send;       // bytes to write to the server now, in this order
    std::string plaintext;  // application data the server sent
    bool established = false;  // true from the step that completed the handshake on
    bool closed = false;       // the server ended the session (close_notify)
    std::string error;         // not empty: the session failed; write `send`, then close
};

class TlsSession {
public:
    // Acquires the credentials and makes the ClientHello (into `firstFlight`). Null with
    // `error` set when that fails or the CA file cannot be read or holds no certificate.
    // `serverName` is the name the certificate must be for (SNI too, unless an address).
    static std::unique_ptr<TlsSession> Start(const std::string& serverName,
                                             const TlsTrust& trust, std::string& firstFlight,
                                             std::string& error);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Bytes read from the server. Once a step had an error (or `closed`), every later call
    // returns that again and does nothing else.
    TlsStep Receive(std::string_view bytes);

    // Encrypts `plaintext` into records appended to `records` (split at the record size).
    // False with `error` set before the handshake is done or after the session failed.
    bool Seal(std::string_view plaintext, std::string& records, std::string& error);

    // The handshake is done and the certificate was accepted.
    bool Established() const;

    // The protocol agreed, for a console line ("TLS 1.3"); empty before the handshake is done.
    std::string Protocol() const;

    // The close_notify records to write before closing the socket (empty when there is no
    // session to close). The session is over after it.
    std::string Close();

    struct State;

private:
    explicit TlsSession(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
