/*
 * Counts the outcomes of a batch of signings and turns them into three texts: the progress line on
 * standard error, the closing line, and the line an interruption would write. Starting and Done
 * change the state, rebuild the interruption line from it and then draw, so the text is finished
 * before a signal needs it. ReportingDigests stands between a signing pass and the real digest
 * engine, forwarding the work and passing the byte counts to Read.
 */
#include "BatchReport.h"

#include <iostream>
#include <vector>

namespace {

std::string Plural(std::size_t count, const std::string& one, const std::string& many) {
    return count == 1 ? one : many;
}

}  // namespace

std::string Grouped(std::uint64_t number) {
    std::string digits = std::to_string(number);
    // Works from the right, where an insertion leaves the positions still to come unchanged:
    // 1234567 becomes 1234,567 and then 1,234,567. Three digits or fewer stay as they are.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

BatchReport::BatchReport(std::size_t files, bool progress) : files_(files), progress_(progress) {
    UpdateInterruptLine();
}

BatchReport::~BatchReport() {
    // Withdrawn first, so that a signal after the batch no longer reports it as interrupted.
    SetInterruptLine({});
    Clear();
}

void BatchReport::LeftOut(std::size_t links, std::size_t special) {
    links_ += links;
    special_ += special;
}

void BatchReport::Starting(const std::string& path) {
    current_ = path;
    read_ = 0;
    total_ = 0;
    UpdateInterruptLine();
    Draw(false);
}

void BatchReport::Read(std::uint64_t done, std::uint64_t total) {
    read_ = done;
    total_ = total;
    Draw(false);
}

void BatchReport::Done(Outcome outcome) {
    switch (outcome) {
        case Outcome::Signed:
            ++signed_;
            break;
        case Outcome::Failed:
            ++failed_;
            break;
        case Outcome::AlreadySigned:
            ++alreadySigned_;
            break;
    }
    current_.clear();
    total_ = 0;
    UpdateInterruptLine();
    Draw(signed_ + failed_ + alreadySigned_ == files_);
}

std::string BatchReport::ClosingLine() const {
    struct Kind {
        std::size_t count;
        std::string one;
        std::string many;
    };
    const Kind kinds[] = {
        {alreadySigned_, "already signed", "already signed"},
        {links_, "symbolic link", "symbolic links"},
        {special_, "not a regular file", "not regular files"},
    };
    // With a single kind the skipped total already gives its number, so it is left out: "3 skipped
    // (symbolic links)". With two links and one file signed before, it reads "3 skipped (1 already
    // signed, 2 symbolic links)".
    std::vector<const Kind*> present;
    for (const Kind& kind : kinds) {
        if (kind.count != 0) present.push_back(&kind);
    }
    std::string why;
    for (const Kind* kind : present) {
        why += (why.empty() ? "" : ", ") +
               (present.size() == 1 ? std::string() : Grouped(kind->count) + " ") +
               Plural(kind->count, kind->one, kind->many);
    }
    return Grouped(signed_) + " signed, " + Grouped(failed_) + " failed, " +
           Grouped(alreadySigned_ + links_ + special_) + " skipped" +
           (why.empty() ? "" : " (" + why + ")");
}

// Only the terminal is wiped; the counts stay, so a later Draw brings the line back. A second call
// finds `shown_` at 0 and writes nothing.
void BatchReport::Clear() {
    if (!progress_ || shown_ == 0) return;
    std::cerr << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
    shown_ = 0;
}

// At most ten times a second, and the last state always.
void BatchReport::Draw(bool force) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
    lastDrawn_ = now;
    std::string line = "qlsign: " + Grouped(signed_ + failed_ + alreadySigned_) + " of " +
                       Grouped(files_) + " files";
    // Bytes only for a file large enough to take a while: "0 of 1 MiB" for a small one says
    // nothing.
    constexpr std::uint64_t kMiB = 1024 * 1024;
    constexpr std::uint64_t kBytesShownFrom = 16 * kMiB;
    // The total is rounded up and the bytes read are rounded down: a file of 16 MiB and one byte
    // shows "of 17 MiB".
    if (total_ >= kBytesShownFrom && !current_.empty()) {
        line += ", " + current_ + ": " + Grouped(read_ / kMiB) + " of " +
                Grouped((total_ + kMiB - 1) / kMiB) + " MiB";
    }
    // Measured before padding: a 40-character line over one of 60 gets 20 blanks to cover the
    // rest, yet `shown_` becomes 40.
    const std::size_t width = line.size();
    if (width < shown_) line += std::string(shown_ - width, ' ');
    std::cerr << '\r' << line << std::flush;
    shown_ = width;
}

void BatchReport::UpdateInterruptLine() {
    const std::size_t done = signed_ + failed_ + alreadySigned_;
    // The leading newline moves off the progress line, which leaves the cursor on its own row.
    SetInterruptLine((progress_ ? "\n" : "") + std::string("qlsign: interrupted") +
                     (current_.empty() ? "" : " while signing " + current_) + ", after " +
                     Grouped(done) + " of " + Grouped(files_) + " files: " + ClosingLine() + "\n");
}

void ReportingDigests::Begin(QLSign::ByteSink* copy, std::uint64_t bytes) {
    total_ = bytes;
    read_ = 0;
    report_.Read(0, bytes);
    engine_.Begin(copy, bytes);
}

void ReportingDigests::Submit(std::size_t size, bool digest, std::size_t copyBytes) {
    engine_.Submit(size, digest, copyBytes);
    read_ += size;  // a pass submits its chunks in the file's order
    report_.Read(read_, total_);
}

bool ReportingDigests::Finish(QLSign::DigestRecord& record) {
    const bool finished = engine_.Finish(record);
    report_.Clear();
    return finished;
}
