#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ContentDigest.h"

// What a batch of sign tells the person running it, on standard error: a progress line
// (files done of files found, and bytes for a large file) while it runs, kept on one terminal
// line and redrawn after other messages; the closing line ("2,001 signed, 0 failed, 3 skipped
// (symbolic links)"); and, should SIGINT, SIGTERM or SIGHUP end it, a last line saying how far
// it got.
class BatchReport {
  public:
    enum class Outcome { Signed, Failed, AlreadySigned };

    // `files` the files found; `progress` whether to draw the progress line.
    BatchReport(std::size_t files, bool progress);
    ~BatchReport();
    BatchReport(const BatchReport&) = delete;
    BatchReport& operator=(const BatchReport&) = delete;

    // What -r left out, for the closing line.
    void LeftOut(std::size_t links, std::size_t special);
    // `path` is about to be signed.
    void Starting(const std::string& path);
    // Bytes of the file being signed that have been read, of `total`.
    void Read(std::uint64_t done, std::uint64_t total);
    // Takes the progress line off the terminal, before other text is written to standard error.
    void Clear();
    void Done(Outcome outcome);

    // "2,001 signed, 0 failed, 3 skipped (symbolic links)".
    std::string ClosingLine() const;

  private:
    void Draw(bool force);
    void UpdateInterruptLine();

    std::size_t files_;
    bool progress_;
    std::size_t signed_ = 0;
    std::size_t failed_ = 0;
    std::size_t alreadySigned_ = 0;
    std::size_t links_ = 0;
    std::size_t special_ = 0;
    std::string current_;
    std::uint64_t read_ = 0;
    std::uint64_t total_ = 0;
    std::size_t shown_ = 0;  // the width of the progress line on the terminal
    std::chrono::steady_clock::time_point lastDrawn_{};
};

// A digest engine that tells a BatchReport how far the pass it serves has read, and leaves the
// work to `engine`.
class ReportingDigests final : public QLSign::DigestEngine {
  public:
    ReportingDigests(QLSign::DigestEngine& engine, BatchReport& report)
        : engine_(engine), report_(report) {}
    void Begin(QLSign::ByteSink* copy, std::uint64_t bytes) override;
    std::uint8_t* NextBuffer() override { return engine_.NextBuffer(); }
    void Submit(std::size_t size, bool digest, std::size_t copyBytes) override;
    // The pass has read everything: the progress line makes way for what signing says next.
    bool Finish(QLSign::DigestRecord& record) override;

  private:
    QLSign::DigestEngine& engine_;
    BatchReport& report_;
    std::uint64_t total_ = 0;
    std::uint64_t read_ = 0;
};

// 2001 as "2,001".
std::string Grouped(std::uint64_t number);

// Each platform implements these in its own directory.
// Whether standard error is a terminal.
bool StandardErrorIsTerminal();
// Writes `line` to standard output whole and then runs `then`, with an interruption by
// SIGINT, SIGTERM or SIGHUP held off until both are done (its handler, on whatever thread it
// runs, waits for them): an interruption never cuts a line, and the interruption's line counts
// what the report holds. False (errno set) when the write failed.
bool WriteWholeLine(std::string_view line, const std::function<void()>& then);
// The line that an interruption by SIGINT, SIGTERM or SIGHUP writes to standard error before
// the process ends as it would have; empty: none. Written so that a signal handler can read it.
void SetInterruptLine(std::string_view line);
