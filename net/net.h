// net: the transport under every middleware request.
//   gzip.h           - gzip member reader, deflate helpers, gzip writer (HTTP bodies)
//   multipart.h      - multipart/form-data request bodies
//   framing.h        - where a response ends: length prefix or HTTP/1.1
//   socket_client.h  - TSyncClientSocket, a blocking request/response TCP client
//   ssl.h            - TWindowsSSL (OpenSSL loaded at run time), TSyncSSLClientSocket
//   http_client.h    - TSyncHttpClient, HTTP/1.1 POST over the two socket clients
//   socket_pool.h    - TLSAPISocketPool, pooled connected sockets for block transfers
#pragma once

#include "net/framing.h"
#include "net/gzip.h"
#include "net/http_client.h"
#include "net/multipart.h"
#include "net/socket_client.h"
#include "net/socket_pool.h"
#include "net/ssl.h"
