#pragma once
// A byte stream over a file with a read position: what scripts hand to native stream helpers.
#include <cstdint>
#include <fstream>
#include <istream>
#include <string>

#include "engine/object/object.h"

namespace engine {

class FileStream : public Object {
    ENGINE_CLASS(FileStream)
public:
    // Opens the file for reading at position 0; throws std::runtime_error when it cannot.
    explicit FileStream(const std::string& path);

    // The stream itself, for readers that take a std::istream.
    std::istream& stream() { return in_; }
    // Read position in bytes; the length once read to the end. Setting it clamps to 0..length.
    int64_t position();
    void set_position(int64_t p);
    int64_t length() const { return length_; }
    void close() { in_.close(); }

private:
    std::ifstream in_;
    int64_t length_ = 0;
};

void register_file_stream_type();

}  // namespace engine
