// Stand-in for the product's on-demand scanner: records the arguments it was started with in
// last-scan.txt beside its own file, one per line, so that a demo or test can see exactly what
// arrived. Scans nothing.

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "OwnProcess.h"

namespace {

int Record(int argc, char** argv) {
    std::error_code error;
    const auto self = OwnProgramFile(error);
    const auto record = (error ? std::filesystem::path(".") : self.parent_path()) / "last-scan.txt";
    const auto temporary = record.string() + "." + std::to_string(OwnProcessId());
    {
        // Binary, so that the record reads the same on every platform.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
        if (!out) {
            std::cerr << "avscan: cannot write " << temporary << "\n";
            return 1;
        }
    }
    std::filesystem::rename(temporary, record, error);
    if (error) {
        std::cerr << "avscan: cannot write " << record << ": " << error.message() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Record(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "avscan: unexpected failure: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "avscan: unexpected failure of an unknown kind\n";
    }
    return 2;
}
