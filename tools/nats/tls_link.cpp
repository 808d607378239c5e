// The TLS link: the client's socket with a TlsSession (tls_session.h) between it and the
// client. The session only turns bytes into bytes; this file does the socket's reads and
// writes for it: the handshake first, then records both ways.
#include <boost/asio/post.hpp>

#include <deque>
#include <utility>

#include "link.h"
#include "tls_session.h"

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// At most one read and one write are in flight on the socket, and their completions hold a
// shared_ptr that keeps the link alive. The socket is read only while the handshake or a Read
// waits for data, so an idle reader leaves bytes in the socket. There is no lock here: calls and
// completions must not run at the same time.
class TlsLink : public NatsLink, public std::enable_shared_from_this<TlsLink> {
public:
    TlsLink(asio::ip::tcp::socket socket, std::unique_ptr<TlsSession> session)
        : socket_(std::move(socket)), session_(std::move(session)) {}

    // The link must already be owned by a shared_ptr, since the write and the read started here
    // call shared_from_this. `done` is stored first because OnSocket and Fail tell the handshake
    // phase by handshakeDone_ being set.
    void Handshake(std::string firstFlight, Done done) {
        handshakeDone_ = std::move(done);
        Send(std::move(firstFlight), nullptr);
        ReadSocket();
    }

    void Read(Received handler) override {
        // What is already at hand is posted, so the handler does not run inside Read, where a
        // caller that reads again from its handler would recurse.
        if (!plaintext_.empty() || !failure_.empty()) {
            asio::post(socket_.get_executor(),
                       [self = shared_from_this(), handler = std::move(handler)] {
                           self->Deliver(handler);
                       });
            return;
        }
        reader_ = std::move(handler);
        ReadSocket();
    }

    void Write(std::string bytes, Done handler) override {
        std::string records, error;
        // Records are sealed at once and queued in the same order. The peer decrypts by sequence,
        // so a change that let one Write overtake another would break the session.
        if (!failure_.empty() || !session_->Seal(bytes, records, error)) {
            std::string why = failure_.empty() ? error : failure_;
            asio::post(socket_.get_executor(),
                       [handler = std::move(handler), why] { handler(why); });
            return;
        }
        Send(std::move(records), std::move(handler));
    }

    void Close() override {
        // Set before the socket is touched: the cancelled read still completes, and OnSocket must
        // then return without calling the reader.
        closed_ = true;
        // With a write in flight the notify could land in the middle of a record, so it is left
        // out. Non-blocking mode keeps write_some from waiting on a full send buffer.
        if (socket_.is_open() && session_ && !socketWriting_ && failure_.empty()) {
            // close_notify, best effort and never waited for: the socket closes now.
            std::string notify = session_->Close();
            error_code ignored;
            socket_.non_blocking(true, ignored);
            if (!notify.empty()) socket_.write_some(asio::buffer(notify), ignored);
        }
        error_code ignored;
        // Cancelled first: Wine's closesocket leaves a send that waits for room pending.
        socket_.cancel(ignored);
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    std::string Description() const override { return session_->Protocol(); }

private:
    void Deliver(const Received& handler) {
        if (!plaintext_.empty()) {
            std::string bytes;
            bytes.swap(plaintext_);
            handler(std::string(), bytes.data(), bytes.size());
        } else {
            handler(failure_.empty() ? "closed" : failure_, nullptr, 0);
        }
    }

    void ReadSocket() {
        if (socketReading_ || closed_) return;
        socketReading_ = true;
        // The buffer is a member because it must outlive the asynchronous read; at 65536 bytes one
        // read can bring several records.
        reading_.resize(64 * 1024);
        socket_.async_read_some(asio::buffer(reading_),
                                [self = shared_from_this()](error_code ec, size_t size) {
                                    self->OnSocket(ec, size);
                                });
    }

    void OnSocket(error_code ec, size_t size) {
        socketReading_ = false;
        if (closed_) return;
        if (ec) {
            Fail(NatsSocketError(ec));
            return;
        }
        TlsStep step = session_->Receive(std::string_view(reading_.data(), size));
        // Sent before the error is looked at, so that an alert still goes out, and before `done`
        // runs, so that the client's first Write queues behind the last handshake bytes.
        if (!step.send.empty()) Send(std::move(step.send), nullptr);
        plaintext_ += step.plaintext;
        if (!step.error.empty()) {
            Fail(step.error);
            return;
        }
        if (step.closed) {
            Fail("the server ended the TLS session");
            return;
        }
        if (handshakeDone_) {
            if (!step.established) {
                ReadSocket();
                return;
            }
            // No new read is started here. Plaintext that came with the end of the handshake waits
            // in plaintext_ for the first Read.
            Done done = std::move(handshakeDone_);
            handshakeDone_ = nullptr;
            done(std::string());
            return;
        }
        if (reader_ && !plaintext_.empty()) {
            Received reader = std::move(reader_);
            reader_ = nullptr;
            Deliver(reader);
            return;
        }
        // A reader still waits but no record was whole yet, so more bytes are needed.
        ReadSocket();
    }

    void Fail(const std::string& why) {
        // The first failure is kept and is what later Reads and Writes report.
        if (failure_.empty()) failure_ = why;
        if (handshakeDone_) {
            Done done = std::move(handshakeDone_);
            handshakeDone_ = nullptr;
            done(failure_);
        } else if (reader_) {
            // Moved out and cleared before the call, because the handler may call Read and set
            // reader_ again.
            Received reader = std::move(reader_);
            reader_ = nullptr;
            reader(failure_, nullptr, 0);
        }
    }

    // The socket's writes, one at a time in their order.
    void Send(std::string bytes, Done handler) {
        queue_.emplace_back(std::move(bytes), std::move(handler));
        if (!socketWriting_) WriteNext();
    }

    void WriteNext() {
        // A handler run at the end of a write may have started the next one already.
        if (socketWriting_ || queue_.empty() || closed_) return;
        socketWriting_ = true;
        // The front entry stays queued until the write ends; emplace_back on a deque does not move
        // it, so references to its string stay valid.
        NatsSendAll(socket_, shared_from_this(), queue_.front().first, 0,
                  [self = shared_from_this()](const error_code& ec) {
                      self->socketWriting_ = false;
                      Done handler = std::move(self->queue_.front().second);
                      // Popped before the handler runs, since the handler may call Write and start
                      // the next entry.
                      self->queue_.pop_front();
                      if (ec) {
                          std::string why = NatsSocketError(ec);
                          if (handler) handler(why);
                          for (auto& [bytes, other] : self->queue_)
                              if (other) other(why);
                          self->queue_.clear();
                          return;
                      }
                      if (handler) handler(std::string());
                      self->WriteNext();
                  });
    }

    asio::ip::tcp::socket socket_;
    std::unique_ptr<TlsSession> session_;
    std::string reading_;
    std::string plaintext_;  // decrypted and not yet handed to a reader
    std::string failure_;
    Done handshakeDone_;
    Received reader_;
    bool socketReading_ = false;
    bool socketWriting_ = false;
    bool closed_ = false;
    std::deque<std::pair<std::string, Done>> queue_;
};

}  // namespace

std::shared_ptr<NatsLink> StartNatsTlsLink(asio::ip::tcp::socket socket,
                                           const std::string& serverName,
                                           const std::string& caFile, NatsLink::Done done,
                                           std::string& error) {
    std::string flight;
    std::unique_ptr<TlsSession> session =
        TlsSession::Start(serverName, TlsTrust{caFile}, flight, error);
    // On this path `done` is not called; the null result and `error` are the whole report.
    if (!session) return nullptr;
    auto link = std::make_shared<TlsLink>(std::move(socket), std::move(session));
    link->Handshake(std::move(flight), std::move(done));
    return link;
}
