#include "QLSignVerify.h"

#include "PublicKey.h"
#include "Verifier.h"

std::int16_t QLSignVerifyFile(const wchar_t* path, std::int32_t* errorCode) {
    const QLSign::ErrorCode code = QLSign::VerifyFile(path, QLSign::BuiltInPublicKey());
    if (code == QLSign::kNoError) return 1;
    if (errorCode != nullptr) *errorCode = code;
    return 0;
}
