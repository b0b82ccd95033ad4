#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ScanProfile.h"

// The byte form in which the profile-list fuzzer receives its profile records, and the
// encoder that writes its seeds. Per record:
//
//   flags     u8    bit 0: excluded (the flags byte itself is then the excluded value);
//                   bit 1: a 4-byte type follows, else a 1-byte type taken modulo 20, so
//                   that most records have a type of the type order table
//   type      u8 or i32 little-endian
//   name      u8 count, then count characters of 3 bytes each, little-endian
//   description as name
//
// Every character decodes to a Unicode scalar value (surrogate values are moved past the
// surrogate block), because profile texts come from UTF-8 and can hold nothing else. A
// record cut short by the end of the input is dropped.
namespace FuzzInput {

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes(bytes) {}
    bool Has(std::size_t count) const { return bytes.size() - position >= count; }
    std::uint32_t Take(std::size_t count) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < count; ++i)
            value |= std::uint32_t{bytes[position++]} << (8 * i);
        return value;
    }

  private:
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

inline bool DecodeText(Reader& in, std::wstring& text) {
    if (!in.Has(1)) return false;
    const std::size_t count = in.Take(1);
    if (!in.Has(3 * count)) return false;
    text.clear();
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t value = in.Take(3) % 0x110000;
        if (value >= 0xD800 && value <= 0xDFFF) value += 0x800;
        text.push_back(static_cast<wchar_t>(value));
    }
    return true;
}

inline std::vector<Quellon::Utilities::ScanProfile> DecodeProfiles(
    std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    std::vector<Quellon::Utilities::ScanProfile> profiles;
    while (in.Has(2)) {
        Quellon::Utilities::ScanProfile profile;
        const std::uint32_t flags = in.Take(1);
        if (flags & 2) {
            if (!in.Has(4)) break;
            profile.type = static_cast<Quellon::Utilities::EProfileType>(in.Take(4));
        } else {
            profile.type = static_cast<Quellon::Utilities::EProfileType>(in.Take(1) % 20);
        }
        profile.excluded = (flags & 1) ? static_cast<std::int32_t>(flags) : 0;
        if (!DecodeText(in, profile.name) || !DecodeText(in, profile.description)) break;
        profile.file = profile.name + L".qlp";
        profiles.push_back(std::move(profile));
    }
    return profiles;
}

inline void EncodeText(std::vector<std::uint8_t>& out, const std::wstring& text) {
    out.push_back(static_cast<std::uint8_t>(text.size()));
    for (wchar_t c : text) {
        const auto value = static_cast<std::uint32_t>(c);
        for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Texts must be scalar values and at most 255 characters; the seeds are.
inline void EncodeProfile(std::vector<std::uint8_t>& out, const std::wstring& name,
                          const std::wstring& description, std::int32_t type, bool excluded) {
    const bool wideType = type < 0 || type >= 20;
    out.push_back(static_cast<std::uint8_t>((excluded ? 1 : 0) | (wideType ? 2 : 0)));
    const auto raw = static_cast<std::uint32_t>(type);
    for (int i = 0; i < (wideType ? 4 : 1); ++i)
        out.push_back(static_cast<std::uint8_t>(raw >> (8 * i)));
    EncodeText(out, name);
    EncodeText(out, description);
}

}  // namespace FuzzInput
