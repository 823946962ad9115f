#include "engine/filter_graph_builder.h"

namespace {

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

void FilterGraphBuilder::AddFilter(const std::vector<std::string>& inputs, const std::string& name,
                                   const FilterOptions& options, const std::vector<std::string>& outputs) {
  for (const auto& label : inputs) {
    text_ += "[" + label + "]";
    balance_[label] += 1;
  }
  text_ += name;
  for (size_t i = 0; i < options.size(); ++i) {
    text_ += i == 0 ? "=" : ":";
    if (!options[i].first.empty()) text_ += options[i].first + "=";
    text_ += options[i].second;
  }
  for (const auto& label : outputs) {
    text_ += "[" + label + "]";
    balance_[label] -= 1;
  }
  text_ += ";";
}

int FilterGraphBuilder::Finish(const std::vector<std::string>& graphInputs, const std::string& graphOutput,
                               std::string& out) {
  if (text_.empty()) {
    out.clear();
    graphInputs_.clear();
    graphOutputs_.clear();
    return 0;
  }
  std::map<std::string, int> counts = balance_;
  for (const auto& label : graphInputs) counts[label] -= 1;
  counts[graphOutput] += 1;
  int rc = 0;
  for (const auto& [label, n] : counts) {
    if (n != 0) rc = -22;
  }
  out = text_.substr(0, text_.size() - 1);
  graphInputs_ = graphInputs;
  graphOutputs_ = {graphOutput};
  return rc;
}

bool FilterGraphBuilder::AppendGraph(const std::vector<std::string>& inputs, const FilterGraphBuilder& other,
                                     const std::vector<std::string>& outputs) {
  if (other.text_.empty() || other.graphInputs_.size() != inputs.size() ||
      other.graphOutputs_.size() != outputs.size()) {
    return false;
  }
  std::string body = other.text_;
  if (!body.empty() && body.back() == ';') body.pop_back();
  // Two passes through placeholders, so that a new label equal to another old one is not replaced twice.
  std::vector<std::pair<std::string, std::string>> swaps;
  for (size_t i = 0; i < inputs.size(); ++i) swaps.push_back({other.graphInputs_[i], inputs[i]});
  for (size_t i = 0; i < outputs.size(); ++i) swaps.push_back({other.graphOutputs_[i], outputs[i]});
  for (size_t i = 0; i < swaps.size(); ++i)
    ReplaceAll(body, "[" + swaps[i].first + "]", "[\x01" + std::to_string(i) + "\x01]");
  for (size_t i = 0; i < swaps.size(); ++i)
    ReplaceAll(body, "[\x01" + std::to_string(i) + "\x01]", "[" + swaps[i].second + "]");
  // The other graph was balanced apart from its declared ends, which now carry our labels.
  for (const auto& label : inputs) balance_[label] += 1;
  for (const auto& label : outputs) balance_[label] -= 1;
  text_ += body + ";";
  return true;
}

std::string QuoteValue(const std::string& text) {
  // Inner level (option parser): backslash, ':' and the quote are escaped.
  std::string s = text;
  ReplaceAll(s, "\\", "\\\\");
  ReplaceAll(s, ":", "\\:");
  ReplaceAll(s, "'", "\\'");
  // Outer level (graph parser): inside quotes only a quote is special; it is closed, escaped and
  // reopened, so a path can never end the quoted text and add filters of its own.
  ReplaceAll(s, "'", "'\\''");
  return "'" + s + "'";
}
