// The flood: a stream of records that the test child writes as fast as it can
// and that a counting sink checks byte for byte, with the trailer that tells
// how many records were written. Test-only and pure: shared by the Windows
// test child and the tests, it holds nothing of the host.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::process::flood {

// No record begins with this byte, so the trailer is told apart from the
// next record at a record boundary without any framing inside the records.
inline constexpr char kTrailerMark = '\x01';

inline std::string trailer(std::uint64_t records) {
    return std::string(1, kTrailerMark) + "flood end records=" + std::to_string(records) + "\n";
}

// The same records in the same order on every run. They cycle through what
// the writer and the drain must carry unchanged: lines with and without the
// words that choose the event type, writes larger than the drain's 32 KiB
// buffer, NUL bytes, bytes that are not UTF-8, and text without a line end.
class Stream {
public:
    std::string_view next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        const auto random = static_cast<std::uint32_t>(state_ >> 33);
        const std::string index = std::to_string(index_);
        record_.clear();
        switch (index_++ % 8) {
            case 0: record_ = "flood " + index + " information line\n"; break;
            case 1: record_ = "flood " + index + " warn: the disk is nearly full\n"; break;
            case 2: record_ = "flood " + index + " error: write failed\n"; break;
            case 3: {
                // Larger than one read of the drain, so it arrives in pieces.
                const std::size_t size = 32769 + random % 40000;
                record_ = "flood " + index + " big error warn\n";
                while (record_.size() < size) record_ += static_cast<char>(record_.size() % 79 == 0 ? '\n' : 'a' + record_.size() % 26);
                break;
            }
            case 4: {
                static constexpr char kNuls[] = " nul\0in\0the middle\0\0\n";
                record_ = "flood " + index + std::string(kNuls, sizeof kNuls - 1);
                break;
            }
            case 5: record_ = "flood " + index + " bad utf-8 \xff\xfe \xc0\x80 \xed\xa0\x80 \xf4\x90\x80\x80 cut \xe2\x82\n"; break;
            case 6: record_ = "flood " + index + " no line end "; break;
            default: record_ = "flood " + index + " several\nlines warn\r\nerror\n" + std::string(random % 200, 'x') + "\n"; break;
        }
        return record_;
    }
    std::uint64_t records() const { return index_; }

private:
    std::uint64_t state_ = 0x853c49e6748fea9bULL;
    std::uint64_t index_ = 0;
    std::string record_;
};

// Checks the bytes a sink receives against the stream, write by write. Holds
// the expected record's rest only, so a flood of any length needs little
// memory.
class Verifier {
public:
    void take(std::string_view bytes) {
        received_ += bytes.size();
        while (!bytes.empty() && failure_.empty()) {
            if (inTrailer_) {
                trailer_ += bytes;
                return;
            }
            if (at_ == expected_.size()) {
                if (bytes.front() == kTrailerMark) {
                    inTrailer_ = true;
                    continue;
                }
                expected_ = stream_.next();
                at_ = 0;
            }
            const std::size_t n = std::min(bytes.size(), expected_.size() - at_);
            const std::string_view want = std::string_view(expected_).substr(at_, n);
            if (bytes.substr(0, n) != want) {
                std::size_t offset = 0;
                while (bytes[offset] == want[offset]) ++offset;
                failure_ = "byte " + std::to_string(received_ - bytes.size() + offset) + " differs in record " +
                           std::to_string(stream_.records() - 1) + " at offset " + std::to_string(at_ + offset);
                return;
            }
            at_ += n;
            bytes.remove_prefix(n);
            if (at_ == expected_.size()) ++complete_;
        }
    }

    // After the end of the stream: empty when every record arrived whole and
    // in order and the trailer counts exactly those records.
    std::string verdict() const {
        if (!failure_.empty()) return failure_;
        if (!inTrailer_)
            return "no trailer after " + std::to_string(complete_) + " whole records and " + std::to_string(at_) +
                   " bytes of the next";
        if (trailer_ != trailer(complete_))
            return "trailer " + trailer_ + " but " + std::to_string(complete_) + " whole records arrived";
        return {};
    }
    std::uint64_t records() const { return complete_; }
    std::uint64_t bytes() const { return received_; }

private:
    Stream stream_;
    std::string expected_;
    std::size_t at_ = 0;
    std::uint64_t complete_ = 0;
    std::uint64_t received_ = 0;
    bool inTrailer_ = false;
    std::string trailer_;
    std::string failure_;
};

}  // namespace zelto::process::flood
