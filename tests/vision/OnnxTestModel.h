/*
 * Builds the bytes from the inside out: Protobuf appends fields to a string, and a finished
 * message is embedded in its parent as a length-prefixed field. convolutionModel assembles
 * tensors, node, graph and model this way, while shiftLeftModel and affineModel merely choose its
 * weights and bias. The result is a byte string that writeFile can store for a loader.
 */
#pragma once

// Writes tiny real ONNX models for tests: one 3x3 convolution from 3 to 3 channels over an input
// of any height and width, encoded as the protobuf bytes of a ModelProto.

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vodaz::testing {

// Append-only writer: fields appear in the order of the calls, and repeating a field number adds
// another element to a repeated field. Field numbers and types are not checked, so they must match
// the ONNX schema.
class Protobuf {
public:
    Protobuf& varint(int field, std::uint64_t value) {
        key(field, 0);
        raw(value);
        return *this;
    }
    Protobuf& bytes(int field, const std::string& value) {
        key(field, 2);
        raw(value.size());
        data_ += value;
        return *this;
    }
    // Copies the bytes `value` holds now, so a nested message must be complete before it is added;
    // later changes to it do not reach the parent.
    Protobuf& message(int field, const Protobuf& value) { return bytes(field, value.data_); }
    const std::string& data() const { return data_; }

private:
    // Field 8 with wire type 2 gives 8 << 3 | 2 = 66, one byte; field 20 with wire type 0 gives
    // 160, which takes two.
    void key(int field, int wireType) { raw(std::uint64_t(field) << 3 | std::uint64_t(wireType)); }
    void raw(std::uint64_t value) {
        // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes
        // 0xAC 0x02. The test comes after the body so that 0 still writes one byte.
        do {
            std::uint8_t byte = value & 0x7f;
            value >>= 7;
            if (value) byte |= 0x80;
            data_.push_back(char(byte));
        } while (value);
    }
    std::string data_;
};

// weights[out][in][ky][kx] (cross-correlation: ky = 0 is the row above), bias per output channel.
using ConvWeights = std::array<std::array<std::array<std::array<float, 3>, 3>, 3>, 3>;

// `padding` applies to all four sides: 1 keeps the picture's size, 0 makes it 2 pixels smaller
// each way, as 20 x 20 to 18 x 18.
inline std::string convolutionModel(const ConvWeights& weights, std::array<float, 3> bias, int padding = 1) {
    auto tensor = [](const std::string& name, std::vector<std::int64_t> dims, const std::vector<float>& values) {
        Protobuf t;
        for (auto d : dims) t.varint(1, std::uint64_t(d));
        t.varint(2, 1); // FLOAT
        t.bytes(8, name);
        std::string raw(values.size() * sizeof(float), '\0');
        // Copies the floats in the host's byte order; ONNX defines raw tensor data as
        // little-endian, so the host must be too.
        std::memcpy(raw.data(), values.data(), raw.size());
        t.bytes(9, raw);
        return t;
    };
    auto valueInfo = [](const std::string& name) {
        Protobuf shape;
        // Batch 1 and 3 channels are fixed numbers; height and width are names, which leaves them
        // free for each run.
        shape.message(1, Protobuf().varint(1, 1));
        shape.message(1, Protobuf().varint(1, 3));
        shape.message(1, Protobuf().bytes(2, "height"));
        shape.message(1, Protobuf().bytes(2, "width"));
        Protobuf tensorType;
        tensorType.varint(1, 1).message(2, shape);
        return Protobuf().bytes(1, name).message(2, Protobuf().message(1, tensorType));
    };
    auto ints = [](const std::string& name, std::vector<std::int64_t> values) {
        Protobuf a;
        a.bytes(1, name);
        for (auto v : values) a.varint(8, std::uint64_t(v));
        a.varint(20, 7); // INTS
        return a;
    };
    // Flattened with the column running fastest, as dims {3, 3, 3, 3} require: weights[1][1][1][2]
    // lands at 27 + 9 + 3 + 2 = 41.
    std::vector<float> w;
    for (auto& o : weights)
        for (auto& i : o)
            for (auto& r : i)
                for (float v : r) w.push_back(v);

    Protobuf node;
    // The three inputs are told apart by their order: data, weights, bias. Their names must match
    // the graph input and the two tensors added below, or the graph does not connect.
    node.bytes(1, "input").bytes(1, "weight").bytes(1, "bias").bytes(2, "output").bytes(3, "conv").bytes(4, "Conv");
    node.message(5, ints("kernel_shape", {3, 3}));
    node.message(5, ints("pads", {padding, padding, padding, padding}));

    Protobuf graph;
    graph.message(1, node).bytes(2, "test");
    graph.message(5, tensor("weight", {3, 3, 3, 3}, w));
    graph.message(5, tensor("bias", {3}, {bias[0], bias[1], bias[2]}));
    graph.message(11, valueInfo("input")).message(12, valueInfo("output"));

    Protobuf model;
    model.varint(1, 7).bytes(2, "vodaz-tests").message(7, graph);
    model.message(8, Protobuf().bytes(1, "").varint(2, 11));
    return model.data();
}

// Output pixel (x, y) = input pixel (x + 1, y): shows where every tile's pixels land.
inline std::string shiftLeftModel() {
    ConvWeights w{};
    // Row 1, column 2 of the kernel is the pixel to the right of the centre; using `c` for both
    // output and input keeps the channels apart.
    for (int c = 0; c < 3; ++c) w[c][c][1][2] = 1;
    return convolutionModel(w, {0, 0, 0});
}

// Each channel scaled by `gain` plus `offset`.
inline std::string affineModel(float gain, float offset, int padding = 1) {
    ConvWeights w{};
    for (int c = 0; c < 3; ++c) w[c][c][1][1] = gain;
    return convolutionModel(w, {offset, offset, offset}, padding);
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the file can be loaded as soon
    // as the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace vodaz::testing
