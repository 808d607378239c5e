// web_relay_floor: what the web bridge's work costs under Wine with no HTTP or WebSocket library
// at all, for the web bridge bench to stand beside corvantis_web. The same io_context and the
// same socket calls: one UDP socket read asynchronously, each datagram written asynchronously,
// behind a fixed binary WebSocket frame header, to every TCP client that has connected (the
// bench's readers, which send nothing). Ends when its standard input closes. With "sync" as a
// fourth argument each datagram is written with one plain non-blocking send per client instead
// (a send that would block just drops it for that client): what one socket call per client and
// datagram costs, without an overlapped write and its completion.
//
// web_relay_floor.exe UDP_PORT TCP_PORT CLIENTS [sync]: prints "ready" once CLIENTS have
// connected.
#include <boost/asio.hpp>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

struct Client {
    explicit Client(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::shared_ptr<std::vector<unsigned char>> writing, waiting;
};

void Write(const std::shared_ptr<Client>& client) {
    asio::async_write(client->socket, asio::buffer(*client->writing),
                      [client](boost::system::error_code ec, size_t) {
                          client->writing.reset();
                          if (ec || !client->waiting) return;
                          client->writing = std::move(client->waiting);
                          Write(client);
                      });
}

}  // namespace

int main(int argc, char** argv) {
    const bool sync = argc == 5 && std::string(argv[4]) == "sync";
    if (argc != 4 && !sync) {
        std::fprintf(stderr, "usage: web_relay_floor UDP_PORT TCP_PORT CLIENTS [sync]\n");
        return 2;
    }
    asio::io_context io{1};
    auto loopback = asio::ip::make_address_v4("127.0.0.1");
    udp::socket datagrams(io, udp::endpoint(loopback, static_cast<unsigned short>(atoi(argv[1]))));
    tcp::acceptor acceptor(io, tcp::endpoint(loopback, static_cast<unsigned short>(atoi(argv[2]))));
    std::vector<std::shared_ptr<Client>> clients;
    size_t wanted = static_cast<size_t>(atoi(argv[3]));
    for (size_t i = 0; i < wanted; ++i) {
        auto client = std::make_shared<Client>(acceptor.accept());
        client->socket.set_option(tcp::no_delay(true));
        if (sync) client->socket.non_blocking(true);
        clients.push_back(client);
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::array<unsigned char, 65536> buffer;
    udp::endpoint from;
    std::function<void()> receive = [&] {
        datagrams.async_receive_from(asio::buffer(buffer), from, [&](boost::system::error_code ec,
                                                                      size_t n) {
            if (ec == asio::error::operation_aborted) return;
            if (!ec) {
                auto message = std::make_shared<std::vector<unsigned char>>();
                message->reserve(n + 4);
                unsigned char header[4] = {0x82, 126, static_cast<unsigned char>(n >> 8),
                                           static_cast<unsigned char>(n & 0xFF)};
                message->insert(message->end(), header, header + 4);
                message->insert(message->end(), buffer.data(), buffer.data() + n);
                for (auto& client : clients) {
                    if (sync) {
                        boost::system::error_code ignored;
                        client->socket.write_some(asio::buffer(*message), ignored);
                    } else if (client->writing) {
                        client->waiting = message;
                    } else {
                        client->writing = message;
                        Write(client);
                    }
                }
            }
            receive();
        });
    };
    receive();
    // Standard input closing ends the run: a thread of its own blocks on it.
    std::thread([&] {
        while (std::getchar() != EOF) {
        }
        asio::post(io, [&] {
            datagrams.close();
            for (auto& client : clients) client->socket.close();
        });
    }).detach();
    io.run();
    return 0;
}
