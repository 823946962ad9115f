/*
 * Checks how FilterGraphBuilder turns filters with labelled inputs and outputs into FFmpeg graph
 * text. AddFilter and AppendGraph collect the segments; Finish then takes the graph's outer
 * labels, writes the joined text and reports whether every label is both written and read. Most
 * tests compare that text as a string, while the quoting test hands its description to FFmpeg's
 * own parser and reads the option back.
 */
#include <gtest/gtest.h>

#include "engine/filter_graph_builder.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace {

TEST(FilterGraphBuilder, EmptyBuilderFinishesEmpty) {
  FilterGraphBuilder b;
  // Starts out filled to show that Finish overwrites the string even when there is nothing to
  // write; an empty builder counts as success despite the labels passed in.
  std::string out = "stale";
  EXPECT_EQ(b.Finish({"in"}, "out", out), 0);
  EXPECT_EQ(out, "");
}

TEST(FilterGraphBuilder, SegmentsAndBalance) {
  struct Case {
    const char* name;
    void (*build)(FilterGraphBuilder&);
    std::vector<std::string> inputs;
    std::string output;
    std::string text;
    int rc;
  };
  const Case cases[] = {
      {"single scale",
       [](FilterGraphBuilder& b) { b.AddFilter({"in"}, "scale", {{"width", "640"}, {"height", "360"}}, {"s"}); },
       {"in"}, "s", "[in]scale=width=640:height=360[s]", 0},
      {"key-less option",
       [](FilterGraphBuilder& b) { b.AddFilter({"in"}, "setpts", {{"", "1"}}, {"o"}); }, {"in"}, "o",
       "[in]setpts=1[o]", 0},
      {"no options, chained",
       [](FilterGraphBuilder& b) {
         b.AddFilter({"in"}, "hflip", {}, {"a"});
         b.AddFilter({"a"}, "vflip", {}, {"b"});
       },
       {"in"}, "b", "[in]hflip[a];[a]vflip[b]", 0},
      {"label written but never read",
       [](FilterGraphBuilder& b) {
         // split writes a and b but only a is read. b is not the graph's output either, so the
         // balance check has to refuse the graph.
         b.AddFilter({"in"}, "split", {}, {"a", "b"});
         b.AddFilter({"a"}, "null", {}, {"o"});
       },
       {"in"}, "o", "[in]split[a][b];[a]null[o]", -22},
      {"label read but never written",
       [](FilterGraphBuilder& b) { b.AddFilter({"in", "logo"}, "overlay", {}, {"o"}); }, {"in"}, "o",
       "[in][logo]overlay[o]", -22},
  };
  for (const auto& c : cases) {
    FilterGraphBuilder b;
    c.build(b);
    std::string out;
    EXPECT_EQ(b.Finish(c.inputs, c.output, out), c.rc) << c.name;
    // The text is compared for the failing rows too: Finish fills the string even when it returns
    // an error, so callers must go by the return code and not by whether the text is empty.
    EXPECT_EQ(out, c.text) << c.name;
  }
}

TEST(FilterGraphBuilder, AppendGraphReplacesLabels) {
  FilterGraphBuilder inner;
  inner.AddFilter({"in"}, "scale", {{"w", "2"}, {"h", "2"}}, {"s"});
  inner.AddFilter({"s"}, "null", {}, {"out"});
  std::string innerText;
  ASSERT_EQ(inner.Finish({"in"}, "out", innerText), 0);

  FilterGraphBuilder outer;
  outer.AddFilter({"in"}, "hflip", {}, {"h"});
  // The inner graph's open ends are renamed to the labels given here, in becoming h and out
  // becoming makerout, while its inner label s keeps its name.
  ASSERT_TRUE(outer.AppendGraph({"h"}, inner, {"makerout"}));
  std::string text;
  EXPECT_EQ(outer.Finish({"in"}, "makerout", text), 0);
  EXPECT_EQ(text, "[in]hflip[h];[h]scale=w=2:h=2[s];[s]null[makerout]");

  // A copy taken before the refused calls, to prove that a failed AppendGraph leaves no
  // half-inserted segment behind.
  FilterGraphBuilder before = outer;
  EXPECT_FALSE(outer.AppendGraph({"a", "b"}, inner, {"x"}));  // label counts differ
  EXPECT_FALSE(outer.AppendGraph({"a"}, FilterGraphBuilder{}, {"x"}));  // nothing to insert
  EXPECT_EQ(outer.Text(), before.Text());
}

// The quoted text must reach the filter option unchanged, whatever it holds.
TEST(FilterGraphBuilder, QuoteValueSurvivesFfmpegParsing) {
  // Two parsers read the value in turn. The single quotes are used up by the graph parser, which
  // leaves the backslashes inside them alone; the option parser then undoes the escaped colon and
  // the doubled backslashes.
  EXPECT_EQ(QuoteValue("C:\\a\\b.png"), "'C\\:\\\\a\\\\b.png'");
  const std::string values[] = {"C:\\a\\b.png", "/tmp/logo file.png", "/tmp/it's [here];x=1,y",
                                "/tmp/水印/标志.png", "a'b'c", "x\\'y"};
  for (const auto& v : values) {
    AVFilterGraph* g = avfilter_graph_alloc();
    ASSERT_NE(g, nullptr);
    std::string desc = "metadata=mode=add:key=k:value=" + QuoteValue(v);
    AVFilterInOut* ins = nullptr;
    AVFilterInOut* outs = nullptr;
    ASSERT_GE(avfilter_graph_parse2(g, desc.c_str(), &ins, &outs), 0) << v;
    // One of the values holds brackets, a semicolon and a comma. If the quoting let them through,
    // they would end the filter or start another, so exactly one filter must come out.
    ASSERT_EQ(g->nb_filters, 1u) << v;
    uint8_t* got = nullptr;
    // The value belongs to the filter's private options, which are found only with the search in
    // child objects. av_opt_get returns an allocated string that has to be freed here.
    ASSERT_GE(av_opt_get(g->filters[0], "value", AV_OPT_SEARCH_CHILDREN, &got), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got)), v);
    av_free(got);
    avfilter_inout_free(&ins);
    avfilter_inout_free(&outs);
    avfilter_graph_free(&g);
  }
}

}  // namespace
