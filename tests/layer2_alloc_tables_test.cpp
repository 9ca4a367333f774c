// Layer II allocation tables: the stored tables and their expansion against
// the table data, the quantizer constants, and the choice of table per frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "layer12/layer2_alloc_tables.h"
#include "layer12/layer2_decoder.h"
#include "stream/frame_header.h"
#include "test_support.h"

namespace {

// Checks the Layer II allocation tables against tab-separated data files and hand-written cases.
// ReadTsv returns the fields of each data row; LoadClasses turns one file into quantizer classes
// keyed by step count, and the expansion test joins them with the subband ranges of the other.
// Separate tests walk the stored rows, compare the quantizer constants and match the constant
// expanded tables to a fresh expansion. The selection tests take a header and channel count
// through SelectAllocTable and through a decoder's GetSbLimit, which must agree on the table.
std::vector<std::vector<std::string>> ReadTsv(const std::string &name) {
    std::ifstream in(testing_support::VectorPath("../../data/" + name));
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t'))
            fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// An entry such as "0,3,7" becomes {0, 3, 7}. An empty list gives an empty vector, and std::stoi
// throws on a field that does not start with a number.
std::vector<int> SplitInts(const std::string &list) {
    std::vector<int> values;
    std::istringstream split(list);
    std::string v;
    while (std::getline(split, v, ','))
        values.push_back(std::stoi(v));
    return values;
}

// The constants c and d stay as text so that the test can round the printed decimals to float
// itself. The field group is 1 for a grouped class and 3 otherwise.
struct QuantizerClass {
    int quant, bits, group;
    std::string c, d;
};

std::map<int, QuantizerClass> LoadClasses() {
    std::map<int, QuantizerClass> classes;
    for (const auto &r : ReadTsv("layer2_quantizer_classes.tsv")) {
        EXPECT_EQ(r.size(), 6u);
        // The key is the step count in column 0. A repeated step count would overwrite the earlier
        // class, so the map would end up smaller than the number of rows.
        classes[std::stoi(r[0])] = {std::stoi(r[1]), std::stoi(r[5]), r[4] == "grouped" ? 1 : 3, r[2], r[3]};
    }
    return classes;
}

TEST(Layer2AllocTables, ExpansionFollowsTheTableData) {
    const std::map<int, QuantizerClass> classes = LoadClasses();
    ASSERT_EQ(classes.size(), 17u);
    // fractionBits of the quantizers that are not 2^k - 1 steps.
    const std::map<int, int> oddWidths = {{3, 2}, {5, 3}, {7, 3}, {9, 4}, {15, 4}};

    // Subbands first to last, both included, share one allocation field width nbal and one list of
    // step counts, indexed by the allocation value.
    struct Range {
        int table, first, last, nbal;
        std::vector<int> steps;
    };
    std::vector<Range> ranges;
    for (const auto &r : ReadTsv("layer2_allocation.tsv")) {
        ASSERT_EQ(r.size(), 5u);
        ranges.push_back({std::stoi(r[0]), std::stoi(r[1]), std::stoi(r[2]), std::stoi(r[3]), SplitInts(r[4])});
    }
    const std::vector<int> expectedSblimits = {27, 30, 8, 12, 30};

    for (int table = 0; table < 5; ++table) {
        // The fill of -7 is a value no expected entry has. Zero would not do, because allocation
        // value 0 legitimately expands to zero steps.
        std::vector<AllocEntry> dest(kAllocSubbands * kAllocValues, AllocEntry{-7, -7, -7, -7, -7});
        EXPECT_EQ(ExpandAllocTable(table, dest.data()), expectedSblimits[table]);
        std::vector<int> listed(kAllocSubbands * kAllocValues, 0);
        int sblimit = 0;
        for (const Range &range : ranges) {
            if (range.table != table)
                continue;
            // The limit is one past the highest listed subband; taking the maximum makes the order
            // of the ranges in the data file irrelevant.
            sblimit = std::max(sblimit, range.last + 1);
            // A field of nbal bits has 2^nbal values, so nbal 4 needs 16 step counts. The loop
            // below indexes steps by that range, hence the fatal assertion.
            ASSERT_EQ(range.steps.size(), size_t(1) << range.nbal);
            for (int sb = range.first; sb <= range.last; ++sb) {
                for (int a = 0; a < (1 << range.nbal); ++a) {
                    SCOPED_TRACE("table " + std::to_string(table) + " sb " + std::to_string(sb) + " a " +
                                 std::to_string(a));
                    // The expanded table is flat, with kAllocValues entries per subband even where
                    // nbal allows fewer values; the surplus entries stay unlisted.
                    const AllocEntry &e = dest[kAllocValues * sb + a];
                    const int steps = range.steps[a];
                    listed[kAllocValues * sb + a] = 1;
                    EXPECT_EQ(e.steps, steps);
                    // Allocation value 0 means no samples. Its bits field holds the width of the
                    // allocation field instead of a sample width, and no quantizer class is looked
                    // up for it.
                    if (a == 0) {
                        EXPECT_EQ(e.steps, 0);
                        EXPECT_EQ(e.bits, range.nbal);
                        EXPECT_EQ(e.group, 0);
                        EXPECT_EQ(e.quant, 0);
                        EXPECT_EQ(e.fractionBits, 0);
                        continue;
                    }
                    // Must stop the test here, since at() throws for a step count without a class.
                    ASSERT_EQ(classes.count(steps), 1u);
                    const QuantizerClass &q = classes.at(steps);
                    EXPECT_EQ(e.bits, q.bits);
                    EXPECT_EQ(e.group, q.group);
                    EXPECT_EQ(e.quant, q.quant);
                    // Finds the smallest k, at least 1, with 2^k >= steps. For 5 steps, 2 and 4
                    // are too small and 8 is enough, so k is 3.
                    int k = 1;
                    while ((1 << k) < steps)
                        ++k;
                    EXPECT_EQ(e.fractionBits, k);
                    // The map is needed for 5 and 9 steps, where the power-of-two rule in the
                    // other branch fails: 1 << 3 is 8, not 5 + 1.
                    if (oddWidths.count(steps)) {
                        EXPECT_EQ(e.fractionBits, oddWidths.at(steps));
                    } else {
                        EXPECT_EQ(1 << e.fractionBits, steps + 1);
                    }
                }
            }
        }
        // Ties the limit derived from the data to the same number the expansion had to return
        // above.
        EXPECT_EQ(sblimit, expectedSblimits[table]);
        // What a table does not list is left as it was.
        for (int i = 0; i < kAllocSubbands * kAllocValues; ++i) {
            if (!listed[i]) {
                EXPECT_EQ(dest[i].steps, -7) << "table " << table << " entry " << i;
            }
        }
    }
    // A table number just outside 0 to 4 on either side must return 0 and leave the destination
    // alone.
    std::vector<AllocEntry> untouched(kAllocSubbands * kAllocValues, AllocEntry{-7, -7, -7, -7, -7});
    EXPECT_EQ(ExpandAllocTable(5, untouched.data()), 0);
    EXPECT_EQ(ExpandAllocTable(-1, untouched.data()), 0);
    EXPECT_EQ(untouched[0].steps, -7);
}

TEST(Layer2AllocTables, StoredFormIsOrderedRowsEndedByThe255Pair) {
    const std::vector<int> rowCounts = {288, 300, 80, 112, 196}; // sum of 2^nbal over the subbands
    for (int table = 0; table < 5; ++table) {
        const AllocTableRef &ref = kLayer2AllocTables[table];
        // Here n counts rows, while sb and index are the values the next row must carry.
        int n = 0, sb = 0, index = 0;
        const AllocRow *row = ref.rows;
        for (; !(row->sb == 255 && row->index == 255); ++row, ++n) {
            // Stops the walk if the end pair is missing; the longest table expected has 300 rows.
            ASSERT_LT(n, 600);
            // An index of 0 opens the next subband. The very first row is excluded because sb
            // already starts at 0. A skipped subband or index then shows up as a mismatch below.
            if (row->index == 0 && n > 0) {
                ++sb;
                index = 0;
            }
            EXPECT_EQ(row->sb, sb) << "table " << table << " row " << n;
            EXPECT_EQ(row->index, index) << "table " << table << " row " << n;
            EXPECT_EQ(row->reserved, 0);
            ++index;
        }
        EXPECT_EQ(n, rowCounts[table]) << "table " << table;
        // After the walk sb is the last subband seen, so the limit is one more.
        EXPECT_EQ(sb + 1, ref.sblimit) << "table " << table;
    }
}

TEST(Layer2AllocTables, QuantizerConstantsAreTheNearestFloatsOfThePrintedValues) {
    for (const auto &entry : LoadClasses()) {
        const QuantizerClass &q = entry.second;
        // The comparison is exact, with no tolerance. Parsing straight to float avoids the second
        // rounding that going through double could add.
        EXPECT_EQ(kQuantizerC[q.quant], std::strtof(q.c.c_str(), nullptr)) << "class " << q.quant;
        EXPECT_EQ(kQuantizerD[q.quant], std::strtof(q.d.c_str(), nullptr)) << "class " << q.quant;
    }
    EXPECT_EQ(kQuantizerC[0], 1.3333334f);
    EXPECT_EQ(kQuantizerD[0], 0.5f);
    // The expected value is one float step above 2^-14, so the plain power of two would fail here.
    // The next line does the same for 2^-15.
    EXPECT_EQ(kQuantizerD[15], std::nextafter(std::ldexp(1.0f, -14), 1.0f));
    EXPECT_EQ(kQuantizerD[16], std::nextafter(std::ldexp(1.0f, -15), 1.0f));
}

// ---- Table choice ----

struct SelectionCase {
    const char *what;
    // In the cases below, samplingFrequency 0, 1, 2 and 3 stand for 44.1, 48, 32 kHz and reserved
    // when ID is 1; mode 0 is stereo, 1 joint stereo, 2 dual channel and 3 mono.
    int ID, bitrateIndex, samplingFrequency, mode;
    int table, sblimit;
    int freeSlots = 0; // free format: the measured slot count
};

// Layer II bit-rate indices (MPEG-1): 1:32 2:48 3:56 4:64 5:80 6:96 7:112 8:128 9:160 10:192 14:384.
const SelectionCase kSelectionCases[] = {
    {"stereo 128 at 44.1: 64 per channel", 1, 8, 0, 0, 0, 27},
    {"mono 192 at 32", 1, 10, 2, 3, 1, 30},
    {"stereo 96 at 48: 48 per channel", 1, 6, 1, 0, 2, 8},
    {"stereo 96 at 32: 48 per channel", 1, 6, 2, 0, 3, 12},
    {"lower sampling frequency, stereo", 0, 8, 1, 0, 4, 30},
    {"lower sampling frequency, mono, lowest rate", 0, 1, 0, 3, 4, 30},
    {"lower sampling frequency, free format", 0, 0, 2, 3, 4, 30, 300},
    {"48: mono 56", 1, 3, 1, 3, 0, 27},
    {"48: stereo 112, 56 per channel", 1, 7, 1, 0, 0, 27},
    {"48: joint stereo 384", 1, 14, 1, 1, 0, 27},
    {"48: dual channel 192, 96 per channel", 1, 10, 1, 2, 0, 27},
    {"48: mono 48", 1, 2, 1, 3, 2, 8},
    {"48: mono 32", 1, 1, 1, 3, 2, 8},
    {"44.1: mono 56", 1, 3, 0, 3, 0, 27},
    {"44.1: mono 80", 1, 5, 0, 3, 0, 27},
    {"44.1: stereo 160, 80 per channel", 1, 9, 0, 0, 0, 27},
    {"44.1: mono 96", 1, 6, 0, 3, 1, 30},
    {"44.1: stereo 192, 96 per channel", 1, 10, 0, 1, 1, 30},
    {"44.1: mono 384", 1, 14, 0, 3, 1, 30},
    {"44.1: mono 48", 1, 2, 0, 3, 2, 8},
    {"44.1: stereo 64, 32 per channel", 1, 4, 0, 0, 2, 8},
    {"32: mono 56", 1, 3, 2, 3, 0, 27},
    {"32: mono 112", 1, 7, 2, 3, 1, 30},
    {"32: mono 48", 1, 2, 2, 3, 3, 12},
    {"32: stereo 64, 32 per channel", 1, 4, 2, 2, 3, 12},
    // Free format by its measured rate; at 44.1 kHz the slot counts of table
    // rates fall just short of them (626 slots: 95.8 per channel).
    {"free format at 48, stereo 384", 1, 0, 1, 0, 0, 27, 1152},
    {"free format at 48, mono 48", 1, 0, 1, 3, 2, 8, 144},
    {"free format at 44.1, stereo 192", 1, 0, 0, 0, 1, 30, 626},
    {"free format at 44.1, stereo 160", 1, 0, 0, 0, 0, 27, 522},
    {"free format at 44.1, mono 48", 1, 0, 0, 3, 2, 8, 156},
    {"free format at 32, stereo 64", 1, 0, 2, 0, 3, 12, 288},
    {"free format at 32, stereo 192", 1, 0, 2, 2, 1, 30, 864},
    {"forbidden bit-rate index at 32", 1, 15, 2, 3, 3, 12},
    {"reserved sampling frequency, 64 per channel", 1, 8, 3, 0, 0, 27},
    {"reserved sampling frequency, 32 per channel", 1, 4, 3, 0, 2, 8},
};

// Fields not set here stay zero, so a case depends only on the four arguments and the layer.
FrameHeader Layer2Header(int ID, int bitrateIndex, int samplingFrequency, int mode) {
    FrameHeader h = {};
    h.ID = ID;
    h.layer = 2;
    h.bitrate_index = bitrateIndex;
    h.sampling_frequency = samplingFrequency;
    h.mode = mode;
    return h;
}

TEST(Layer2TableSelection, TableAndSblimitByRatePerChannelRateAndMode) {
    for (const SelectionCase &c : kSelectionCases) {
        SCOPED_TRACE(c.what);
        // Only mode 3 has one channel. The count matters because the choice goes by rate per
        // channel: 192 kbit/s is 96 each in stereo but 192 in mono.
        const int channels = c.mode == 3 ? 1 : 2;
        const FrameHeader h = Layer2Header(c.ID, c.bitrateIndex, c.samplingFrequency, c.mode);
        EXPECT_EQ(SelectAllocTable(h, channels, c.freeSlots), c.table);

        int32_t error = 0;
        // A new decoder per case starts with no table chosen, so GetSbLimit has to make the
        // selection rather than return a limit kept from the case before.
        CLayer2Decoder d(&error);
        ASSERT_EQ(d.Initialize(), 1);
        d.m_header = h;
        d.m_channels = channels;
        // Free format takes its rate from this count. At 48 kHz, 1152 slots of 8 bits per
        // 1152-sample frame are 384 kbit/s, or 192 per channel. Other cases leave it at 0.
        d.m_frameBytes = c.freeSlots;
        EXPECT_EQ(d.GetSbLimit(), c.sblimit);
        EXPECT_EQ(d.m_allocTableIndex, c.table);
        // Compares addresses: the decoder must point at the shared constant table, not at a copy.
        EXPECT_EQ(d.m_allocTable, kLayer2ExpandedTables[c.table]);
        EXPECT_EQ(error, 0);
    }
}

// Plants false values in m_sbLimit to tell a kept limit from a newly selected one.
TEST(Layer2TableSelection, SelectsOnlyWhenTheChoiceChanges) {
    int32_t error = 0;
    CLayer2Decoder d(&error);
    ASSERT_EQ(d.Initialize(), 1);
    EXPECT_EQ(d.m_allocTableIndex, -1);
    EXPECT_EQ(d.m_allocTable, nullptr);

    d.m_header = Layer2Header(1, 10, 2, 3); // mono 192 at 32: table 1
    d.m_channels = 1;
    // The result is stored by the caller, because a later call with an unchanged table hands back
    // whatever m_sbLimit holds.
    d.m_sbLimit = d.GetSbLimit();
    EXPECT_EQ(d.m_sbLimit, 30);
    EXPECT_EQ(d.m_allocTableIndex, 1);
    EXPECT_EQ(d.m_allocTable, kLayer2ExpandedTables[1]);

    // The same choice again: the current sblimit returned.
    d.m_sbLimit = 17;
    d.m_header = Layer2Header(1, 14, 0, 3); // mono 384 at 44.1: table 1 as well
    // Rate and sampling frequency differ from the first header, yet the table is the same. A new
    // selection would give 30, so 17 proves that none took place.
    EXPECT_EQ(d.GetSbLimit(), 17);
    EXPECT_EQ(d.m_allocTable, kLayer2ExpandedTables[1]);

    d.m_header = Layer2Header(1, 6, 1, 0); // stereo 96 at 48: table 2
    d.m_channels = 2;
    EXPECT_EQ(d.GetSbLimit(), 8);
    EXPECT_EQ(d.m_allocTableIndex, 2);
    EXPECT_EQ(d.m_allocTable, kLayer2ExpandedTables[2]);

    // Reset forgets the choice: the same table is chosen again.
    d.m_sbLimit = 3;
    EXPECT_EQ(d.Reset(), 1);
    EXPECT_EQ(d.m_allocTableIndex, -1);
    EXPECT_EQ(d.m_allocTable, nullptr);
    // The header is unchanged, so without the reset the planted 3 would come back; 8 shows a real
    // selection.
    EXPECT_EQ(d.GetSbLimit(), 8);
    EXPECT_EQ(d.m_allocTable, kLayer2ExpandedTables[2]);
    EXPECT_EQ(error, 0);
}

// The constant tables are the expansion of the stored ones into zeroed arrays.
TEST(Layer2AllocTables, ConstantExpandedTablesMatchTheExpansion) {
    for (int table = 0; table < 5; ++table) {
        // Zeroed rather than filled with -7, because the expansion leaves unlisted entries
        // untouched and the constant tables must hold zeros there.
        std::vector<AllocEntry> dest(kAllocSubbands * kAllocValues, AllocEntry{});
        ExpandAllocTable(table, dest.data());
        // Runs over the whole array, so the entries beyond a table's listed subbands are compared
        // too.
        for (int i = 0; i < kAllocSubbands * kAllocValues; ++i) {
            const AllocEntry &e = kLayer2ExpandedTables[table][i];
            SCOPED_TRACE("table " + std::to_string(table) + " entry " + std::to_string(i));
            EXPECT_EQ(e.steps, dest[i].steps);
            EXPECT_EQ(e.bits, dest[i].bits);
            EXPECT_EQ(e.group, dest[i].group);
            EXPECT_EQ(e.quant, dest[i].quant);
            EXPECT_EQ(e.fractionBits, dest[i].fractionBits);
        }
    }
}

} // namespace
