// RIFF chunk tree writer.
#include "chunk_writer.h"

#include <string.h>

namespace qb {

namespace {

// Builds RIFF bytes in one growing vector. A list's size is unknown when it begins, so BeginList
// writes a zero and pushes its offset on a stack; EndList pops it and fills in the size, so lists
// close innermost first. ByteBuilder makes little-endian payloads in a vector of its own, ready to
// pass to Chunk.
void PutTag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void SetU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void ChunkWriter::BeginList(const char* kind, const char* type) {
    PutTag(bytes_, kind);
    open_.push_back(bytes_.size());
    PutU32(bytes_, 0);
    PutTag(bytes_, type);
}

void ChunkWriter::EndList() {
    // With no list open this does nothing.
    if (open_.empty()) return;
    size_t at = open_.back();
    open_.pop_back();
    // Counts the type and the contents, not the size field: a list of one 3-byte chunk has 4 + 8 +
    // 3 + 1 = 16.
    size_t size = bytes_.size() - at - 4;
    SetU32(bytes_, at, static_cast<uint32_t>(size));
    if (size & 1) bytes_.push_back(0);
}

void ChunkWriter::Chunk(const char* tag, const void* data, size_t size) {
    PutTag(bytes_, tag);
    PutU32(bytes_, static_cast<uint32_t>(size));
    Raw(data, size);
    // The pad byte is not in the chunk's size, but does count in the enclosing list's.
    if (size & 1) bytes_.push_back(0);
}

void ChunkWriter::Raw(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
}

std::vector<uint8_t> ChunkWriter::Finish() {
    while (!open_.empty()) EndList();
    return bytes_;
}

ByteBuilder& ByteBuilder::U8(uint8_t v) {
    data_.push_back(v);
    return *this;
}

ByteBuilder& ByteBuilder::U16(uint16_t v) {
    data_.push_back(static_cast<uint8_t>(v));
    data_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

ByteBuilder& ByteBuilder::U32(uint32_t v) {
    PutU32(data_, v);
    return *this;
}

ByteBuilder& ByteBuilder::F32(float v) {
    // Copies the bit pattern unconverted: 1.0f becomes the bytes 00 00 80 3F.
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    return U32(bits);
}

ByteBuilder& ByteBuilder::Bytes(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    data_.insert(data_.end(), p, p + size);
    return *this;
}

ByteBuilder& ByteBuilder::Text(const std::string& text) {
    Bytes(text.data(), text.size());
    return U8(0);
}

}  // namespace qb
