/*
 * Checks that processor_specs returns eleven specs in a fixed order, each matching a row of the
 * expected table. Each call returns its own copy, so changing one result does not change the next.
 * make_processor_spec sets provides to the processor's own name. make_processor, given any
 * registry name, builds an unloaded stage whose spec matches that row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/pipeline.hpp"

namespace quorvel {
namespace {

using Names = std::vector<std::string>;

struct RegistryRow {
    std::string name;
    Names requirements;
    std::string module;
};

const std::vector<RegistryRow>& expected_registry() {
    // A function-local static, built once on first use and returned by reference. Its row order is
    // the order the registry must keep.
    static const std::vector<RegistryRow> rows = {
        {"langid", {}, "extended"},
        {"tokenize", {}, "ud"},
        {"mwt", {"tokenize"}, "ud"},
        {"pos", {"tokenize"}, "ud"},
        {"lemma", {"tokenize"}, "ud"},
        {"depparse", {"tokenize", "pos", "lemma"}, "ud"},
        {"ner", {"tokenize"}, "extended"},
        {"sentiment", {"tokenize"}, "extended"},
        {"constituency", {"tokenize", "pos"}, "extended"},
        {"coref", {"tokenize"}, "coref"},
        {"morphseg", {"tokenize"}, "extended"},
    };
    return rows;
}

TEST(ProcessorRegistry, ListsTheElevenProcessorsInOrder) {
    const std::vector<ProcessorSpec> registry = processor_specs();
    const auto& rows = expected_registry();
    // ASSERT rather than EXPECT, so a size mismatch stops the test before the loop indexes past
    // the shorter vector.
    ASSERT_EQ(registry.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(registry[i].name, rows[i].name);
        EXPECT_EQ(registry[i].requirements, rows[i].requirements);
        EXPECT_EQ(registry[i].provides, Names{rows[i].name});
        EXPECT_EQ(registry[i].module, rows[i].module);
    }
}

TEST(ProcessorRegistry, EveryCallGivesAnIndependentVector) {
    std::vector<ProcessorSpec> first = processor_specs();
    // Renames, empties and shrinks the first copy; the second call must still return all eleven
    // original rows.
    first[0].name = "changed";
    first[5].requirements.clear();
    first.pop_back();
    const std::vector<ProcessorSpec> second = processor_specs();
    ASSERT_EQ(second.size(), 11u);
    EXPECT_EQ(second[0].name, "langid");
    EXPECT_EQ(second[5].requirements, (Names{"tokenize", "pos", "lemma"}));
    EXPECT_EQ(second[10].name, "morphseg");
}

TEST(ProcessorRegistry, ProcessorSpecProvidesItsOwnNameOnly) {
    const ProcessorSpec row = make_processor_spec("custom", {"a", "b"}, "ud");
    EXPECT_EQ(row.name, "custom");
    EXPECT_EQ(row.requirements, (Names{"a", "b"}));
    EXPECT_EQ(row.provides, Names{"custom"});
    EXPECT_EQ(row.module, "ud");
}

TEST(ProcessorRegistry, UnloadedStagesAgreeWithTheRegistryRowByRow) {
    for (const ProcessorSpec& row : processor_specs()) {
        SCOPED_TRACE(row.name);
        const std::shared_ptr<Processor> stage = make_processor(row.name);
        // ASSERT stops the test here, so a null stage is never dereferenced below.
        ASSERT_NE(stage, nullptr);
        EXPECT_EQ(stage->name(), row.name);
        EXPECT_EQ(stage->requirements(), row.requirements);
        EXPECT_EQ(stage->provides(), row.provides);
        EXPECT_EQ(stage->module(), row.module);
        EXPECT_FALSE(stage->implemented());
    }
}

}  // namespace
}  // namespace quorvel
