#pragma once

// How a connection is secured, as a profile asks for it: explicit FTP over TLS (RFC 4217) for
// FTP; SSH always encrypts and takes none of it. The values are the profile's stored ones.
enum class Encryption {
    Plain = 0,          // plain FTP only, nothing of TLS sent
    TlsIfAvailable = 1, // AUTH TLS first; a server that refuses it is spoken to in plain FTP
    TlsRequired = 2,    // AUTH TLS first; a server that refuses it is left before anything else is sent
};
