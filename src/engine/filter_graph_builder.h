#pragma once
// Builds FFmpeg filter-graph description texts segment by segment, counting every link label so
// that an unbalanced graph is caught before FFmpeg parses it. A plain copyable value.
#include <map>
#include <string>
#include <utility>
#include <vector>

using FilterOptions = std::vector<std::pair<std::string, std::string>>;

class FilterGraphBuilder {
 public:
  // Appends "[in]...name=k=v:...[out]...;". An option with an empty key is written as its value.
  void AddFilter(const std::vector<std::string>& inputs, const std::string& name, const FilterOptions& options,
                 const std::vector<std::string>& outputs);

  // Declares the graph's entry labels and its final label. Returns 0, or -22 when some other label is
  // unbalanced; out receives the description (without the final ';') either way. Nothing added: out
  // is empty and 0 is returned.
  int Finish(const std::vector<std::string>& graphInputs, const std::string& graphOutput, std::string& out);

  // Inserts the finished builder other, replacing its input and output labels by inputs and outputs
  // (same positions). False, and nothing changed, when the counts differ or other is empty.
  bool AppendGraph(const std::vector<std::string>& inputs, const FilterGraphBuilder& other,
                   const std::vector<std::string>& outputs);

  bool Empty() const { return text_.empty(); }
  const std::string& Text() const { return text_; }
  const std::vector<std::string>& GraphInputs() const { return graphInputs_; }
  const std::vector<std::string>& GraphOutputs() const { return graphOutputs_; }

 private:
  std::string text_;
  std::map<std::string, int> balance_;
  std::vector<std::string> graphInputs_;
  std::vector<std::string> graphOutputs_;
};

// A file path (or any text) as one quoted filter option value: backslashes doubled, ':' escaped, and
// quotes escaped so that no text can leave the quotes.
std::string QuoteValue(const std::string& text);
