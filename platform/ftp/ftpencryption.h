#pragma once

// How a connection is secured (explicit FTP over TLS, RFC 4217).
enum class FtpEncryption {
    Plain = 0,          // plain FTP only, nothing of TLS sent
    TlsIfAvailable = 1, // AUTH TLS first; a server that refuses it is spoken to in plain FTP
    TlsRequired = 2,    // AUTH TLS first; a server that refuses it is left before anything else is sent
};
