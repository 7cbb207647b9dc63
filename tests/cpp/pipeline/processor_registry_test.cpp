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
    const std::vector<ProcessorSpec> specs = processor_specs();
    const auto& rows = expected_registry();
    ASSERT_EQ(specs.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(specs[i].name, rows[i].name);
        EXPECT_EQ(specs[i].requirements, rows[i].requirements);
        EXPECT_EQ(specs[i].provides, Names{rows[i].name});
        EXPECT_EQ(specs[i].module, rows[i].module);
    }
}

TEST(ProcessorRegistry, EveryCallGivesAnIndependentVector) {
    std::vector<ProcessorSpec> first = processor_specs();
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
    const ProcessorSpec spec = make_processor_spec("custom", {"a", "b"}, "ud");
    EXPECT_EQ(spec.name, "custom");
    EXPECT_EQ(spec.requirements, (Names{"a", "b"}));
    EXPECT_EQ(spec.provides, Names{"custom"});
    EXPECT_EQ(spec.module, "ud");
}

TEST(ProcessorRegistry, UnloadedStagesAgreeWithTheRegistryRowByRow) {
    for (const ProcessorSpec& spec : processor_specs()) {
        SCOPED_TRACE(spec.name);
        const std::shared_ptr<Processor> stage = make_processor(spec.name);
        ASSERT_NE(stage, nullptr);
        EXPECT_EQ(stage->name(), spec.name);
        EXPECT_EQ(stage->requirements(), spec.requirements);
        EXPECT_EQ(stage->provides(), spec.provides);
        EXPECT_EQ(stage->module(), spec.module);
        EXPECT_FALSE(stage->implemented());
    }
}

}  // namespace
}  // namespace quorvel
