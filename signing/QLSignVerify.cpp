#include "QLSignVerify.h"

#include "PublicKey.h"
#include "Verifier.h"

namespace {

std::int16_t Report(QLSign::ErrorCode code, std::int32_t* errorCode) {
    if (code == QLSign::kNoError) return 1;
    if (errorCode != nullptr) *errorCode = code;
    return 0;
}

}  // namespace

std::int16_t QLSignVerifyFile(const wchar_t* path, std::int32_t* errorCode) {
    return Report(QLSign::VerifyFile(path, QLSign::BuiltInPublicKeys()), errorCode);
}

std::int16_t QLSignVerifySource(QLSign::ByteSource& contents, std::int64_t length,
                                std::int32_t* errorCode) {
    return Report(QLSign::VerifySource(contents, length, QLSign::BuiltInPublicKeys()), errorCode);
}
