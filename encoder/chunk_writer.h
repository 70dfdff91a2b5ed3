// Writes RIFF chunk trees: chunks, lists and their sizes and pad bytes. Used by the encoder and by
// every test that needs a movie, so fixtures are built readably rather than as hex blobs.
#ifndef QB_ENCODER_CHUNK_WRITER_H
#define QB_ENCODER_CHUNK_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace qb {

class ChunkWriter {
public:
    // Opens a list: `kind` is "RIFF" or "LIST", `type` its four-character list type.
    void BeginList(const char* kind, const char* type);
    // Closes the innermost open list, writing its size and a pad byte when its size is odd.
    void EndList();
    // Writes a whole chunk with its pad byte.
    void Chunk(const char* tag, const void* data, size_t size);
    void Chunk(const char* tag, const std::vector<uint8_t>& data) { Chunk(tag, data.data(), data.size()); }
    // Raw bytes, for malformed fixtures.
    void Raw(const void* data, size_t size);

    size_t OpenLists() const { return open_.size(); }
    // Closes any open lists and returns the bytes.
    std::vector<uint8_t> Finish();
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    std::vector<size_t> open_;  // offsets of the size fields of open lists
};

// Little-endian byte building for payloads.
class ByteBuilder {
public:
    ByteBuilder& U8(uint8_t v);
    ByteBuilder& U16(uint16_t v);
    ByteBuilder& U32(uint32_t v);
    ByteBuilder& F32(float v);
    ByteBuilder& Bytes(const void* data, size_t size);
    ByteBuilder& Bytes(const std::vector<uint8_t>& data) { return Bytes(data.data(), data.size()); }
    ByteBuilder& Text(const std::string& text);  // the text and a terminating zero
    std::vector<uint8_t>& Data() { return data_; }
    const std::vector<uint8_t>& Data() const { return data_; }
    size_t Size() const { return data_.size(); }

private:
    std::vector<uint8_t> data_;
};

}  // namespace qb

#endif  // QB_ENCODER_CHUNK_WRITER_H
