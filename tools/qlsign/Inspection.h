#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "DigestRecord.h"
#include "ErrorCodes.h"
#include "ExcludedRange.h"
#include "FileReport.h"
#include "LoadKeys.h"
#include "PublicKey.h"
#include "SignatureBlock.h"

// What a reader sees in a file, step by step as the verifier goes, and how far it got: the
// verifier's one pass over the file, told to describe all it can.
struct Inspection {
    std::int64_t length = 0;

    QLSign::Status headerCode;
    bool executable = false;  // starts with "MZ" and has a readable header

    QLSign::Status blockCode;
    std::optional<QLSign::SignatureBlock> block;
    std::uint64_t blockTotal = 0;  // from the block start to the end of the file

    // The ranges as far as they could be worked out; the signed length and the computed
    // digests exist only for ranges the verifier accepts.
    QLSign::ExcludedRanges ranges;
    QLSign::Status rangesCode;
    std::optional<std::uint64_t> signedLength;
    std::optional<QLSign::DigestRecord> computed;

    // Why the signature gave no payload, when it did not.
    std::string signatureProblem;
    std::optional<QLSign::DigestRecord> expected;
    std::optional<std::size_t> keyIndex;  // which key opened the signature, when one did

    FileResult result;
};

// Reads the file at `path` once, as the verifier does with `keys`. Nothing of it is kept open.
// A file that cannot be opened gives only `result`; `result.key` is the fingerprint of the key
// that opened the signature.
Inspection InspectFile(const std::filesystem::path& path, const KeyRing& keys);
