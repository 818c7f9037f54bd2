#include "asf_header.h"
#include "byte_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// An object of `size` bytes (its size field says `size_field`).
Bytes Object(const uint8_t* guid, size_t size, uint64_t size_field)
{
    Bytes o(size, 0);
    if (guid != nullptr) {
        memcpy(o.data(), guid, 16);
    } else {
        memset(o.data(), 0x42, 16);
    }
    Put64(o.data() + 16, size_field);
    return o;
}

Bytes FileProps(uint32_t packet_len)
{
    Bytes o = Object(kAsfFilePropertiesGuid, 104, 104);
    PutLe32(o.data() + 92, packet_len);
    PutLe32(o.data() + 96, packet_len);
    return o;
}

Bytes StreamProps(uint16_t flags)
{
    Bytes o = Object(kAsfStreamPropertiesGuid, 78, 78);
    o[72] = static_cast<uint8_t>(flags);
    o[73] = static_cast<uint8_t>(flags >> 8);
    return o;
}

// A header: the Header Object's 30 bytes, the objects, then a Data Object's first 50 bytes.
Bytes Header(const std::vector<Bytes>& objects, uint64_t data_size = 50 + 3200 * 10)
{
    Bytes h(30, 0);
    for (const Bytes& o : objects) {
        h.insert(h.end(), o.begin(), o.end());
    }
    Put64(h.data() + 16, h.size());
    Bytes data = Object(nullptr, 50, data_size);
    data[48] = 1;
    data[49] = 1;
    h.insert(h.end(), data.begin(), data.end());
    return h;
}

struct ScanCase {
    std::string name;
    Bytes header;
    size_t count;  // 0: all of it
    uint32_t packet_len;
    std::vector<int32_t> streams;
};

std::vector<ScanCase> Cases()
{
    std::vector<ScanCase> cases;
    const Bytes usual = Header({FileProps(3200), StreamProps(1), StreamProps(2)});
    cases.push_back({"usual", usual, 0, 3200, {1, 2}});
    cases.push_back({"thirty_bytes", usual, 30, 0, {}});
    cases.push_back({"ten_bytes", usual, 10, 0, {}});
    cases.push_back({"cut_inside_stream_props", usual, 30 + 104 + 78 + 60, 3200, {1}});
    std::vector<Bytes> many = {FileProps(3200)};
    std::vector<int32_t> first20;
    for (int i = 1; i <= 21; ++i) {
        many.push_back(StreamProps(static_cast<uint16_t>(i)));
        if (i <= 20) {
            first20.push_back(i);
        }
    }
    cases.push_back({"twenty_one_streams", Header(many), 0, 3200, first20});
    cases.push_back({"two_file_props", Header({FileProps(3200), StreamProps(1), FileProps(1600)}), 0, 1600, {1}});
    cases.push_back({"encrypted_flag_kept", Header({StreamProps(0x8002), FileProps(100)}), 0, 100, {0x8002}});
    cases.push_back({"no_file_props", Header({StreamProps(1)}), 0, 0, {1}});
    cases.push_back({"size_zero_ends_walk", Header({StreamProps(1), Object(nullptr, 24, 0), FileProps(3200)}), 0, 0, {1}});
    cases.push_back({"size_below_24_ends_walk", Header({Object(nullptr, 24, 23), FileProps(3200)}), 0, 0, {}});
    // Objects that reach past the gathered bytes: the walk ends there, nothing behind them counts.
    cases.push_back({"past_2_32", Header({Object(nullptr, 24, (1ull << 32) + 24), FileProps(3200)}), 0, 0, {}});
    cases.push_back({"wraps_2_64", Header({Object(nullptr, 24, ~0ull - 20), FileProps(3200)}), 0, 0, {}});
    for (const uint64_t size : {~0ull, ~0ull - 49, 1ull << 63, 0xFFFFFFFFull}) {
        cases.push_back({"size_" + std::to_string(size), Header({StreamProps(4), Object(nullptr, 24, size), FileProps(3200)}),
                         0, 0, {4}});
    }
    cases.push_back({"data_object_past_2_32", Header({FileProps(3200), StreamProps(3)}, (1ull << 32) + 50), 0, 3200, {3}});
    return cases;
}

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class AsfScan : public testing::TestWithParam<ScanCase> {};

TEST_P(AsfScan, PacketLengthAndStreams)
{
    const ScanCase& c = GetParam();
    MmsSession s;
    s.stream_count = 5;  // whatever was there before is replaced
    const size_t count = c.count == 0 ? c.header.size() : c.count;
    EXPECT_EQ(AsfScanHeader(c.header.data(), count, &s), c.packet_len);
    ASSERT_EQ(s.stream_count, static_cast<int32_t>(c.streams.size()));
    for (size_t i = 0; i < c.streams.size(); ++i) {
        EXPECT_EQ(s.stream_ids[i], c.streams[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AsfScan, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

}  // namespace
