#pragma once
// The little of Winsock that the datagram readers of tools/datagram use (sockaddr_in, AF_INET,
// htons, ntohs), from the build machine's own socket headers: only the readers' fuzz targets
// put this folder on their include path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
