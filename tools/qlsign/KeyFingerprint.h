#pragma once

#include <string>

#include "PublicKey.h"

// The SHA-256 of the key's DER SubjectPublicKeyInfo in lowercase hex, as
// `openssl pkey -pubin -in KEY.pem -outform DER | sha256sum` prints it.
std::string KeyFingerprint(const QLSign::PublicKey& key);
