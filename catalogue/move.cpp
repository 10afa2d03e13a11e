#include "catalogue/move.h"

#include <algorithm>
#include <map>
#include <set>

#include "catalogue/codes.h"
#include "catalogue/renumber.h"

namespace arkivo {

namespace {

// The level whose codes are as long as code (0 for the top, the empty code); -1 when none is.
int LevelOf(const std::vector<int>& widths, const std::string& code) {
  size_t length = 0;
  for (size_t level = 0; level <= widths.size(); ++level) {
    if (length == code.size()) return static_cast<int>(level);
    if (level == widths.size()) break;
    length += static_cast<size_t>(widths[level]);
  }
  return -1;
}

// The numbers of the sections of code from level `from` (1-based) on; false when the code does
// not end at a section's end or a section is no number.
bool SectionNumbers(const std::vector<int>& widths, const std::string& code, size_t from,
                    size_t start, std::vector<long long>& numbers) {
  numbers.clear();
  for (size_t level = from; start < code.size(); ++level) {
    if (level > widths.size()) return false;
    const size_t width = static_cast<size_t>(widths[level - 1]);
    if (start + width > code.size()) return false;
    const std::string section = code.substr(start, width);
    if (section.find_first_not_of("0123456789") != std::string::npos) return false;
    numbers.push_back(std::stoll(section));
    start += width;
  }
  return true;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string MovingCode(const std::string& code) {
  if (code.empty() || code[0] < '0' || code[0] > '9') return code;
  return static_cast<char>('a' + (code[0] - '0')) + code.substr(1);
}

MovePlan PlanMove(const std::vector<std::string>& codes, const std::string& codeMask,
                  const MoveRequest& request) {
  const std::vector<int> widths = MaskWidths(codeMask);
  const std::set<std::string> held(codes.begin(), codes.end());
  const std::string& code = request.Code;
  MovePlan plan;
  plan.NewCode = code;
  const auto refuse = [&](std::string why) {
    plan.Recodes.clear();
    plan.Refusal = std::move(why);
    return plan;
  };
  if (held.count(code) == 0) return refuse("条目 " + code + " 不存在。");
  if (!request.Parent.empty() && held.count(request.Parent) == 0)
    return refuse("目标上级条目 " + request.Parent + " 不存在。");
  if (StartsWith(request.Parent, code))
    return refuse("不能把条目 " + code + " 移动到它自己或它的下级条目之下。");
  const int parentLevel = LevelOf(widths, request.Parent);
  const int level = LevelOf(widths, code);
  if (level <= 0 || parentLevel < 0)
    return refuse("条目 " + code + " 或目标上级条目的编号与编码掩码 " + codeMask + " 不符。");
  if (static_cast<size_t>(parentLevel) >= widths.size())
    return refuse("目标上级条目 " + request.Parent + " 已在编码掩码 " + codeMask +
                  " 的最后一级，不能再有下级条目。");

  // The children of the new parent, by the number of their section.
  const int width = widths[static_cast<size_t>(parentLevel)];
  const size_t childLength = request.Parent.size() + static_cast<size_t>(width);
  std::map<long long, std::string> children;
  for (const std::string& c : held) {
    if (c.size() != childLength || !StartsWith(c, request.Parent)) continue;
    const std::string section = c.substr(request.Parent.size());
    if (section.find_first_not_of("0123456789") != std::string::npos) continue;
    children[std::stoll(section)] = c;
  }
  const bool sibling = children.size() > 0 && code.size() == childLength &&
                       StartsWith(code, request.Parent);
  long long top = 1;
  for (long long n = 1; n < width; ++n) top *= 10;
  top = top * 10 - 1;  // the largest number the level's section holds

  // Where the item goes, and which siblings shift one number up to make room.
  long long number = 0;
  std::vector<std::string> shifted;
  if (request.Before.empty()) {
    if (sibling && children.rbegin()->second == code) return plan;  // already the last
    number = children.empty() ? 1 : children.rbegin()->first + 1;
    if (number > top)
      return refuse("目标上级条目下的编号已用到 " + children.rbegin()->second +
                    "，没有进行任何修改。请先扩大编码掩码中这一级的位数。");
  } else {
    if (request.Before.size() != childLength || !StartsWith(request.Before, request.Parent) ||
        held.count(request.Before) == 0)
      return refuse("条目 " + request.Before + " 不是目标上级条目的下级条目。");
    if (request.Before == code) return plan;
    number = std::stoll(request.Before.substr(request.Parent.size()));
    auto at = children.find(number);
    // Before the sibling that follows it already: the order stays as it is.
    if (sibling) {
      auto next = children.upper_bound(std::stoll(code.substr(request.Parent.size())));
      if (next != children.end() && next->second == request.Before) return plan;
    }
    for (; at != children.end(); ++at)
      if (at->second != code) shifted.push_back(at->second);
    if (!shifted.empty() &&
        std::stoll(shifted.back().substr(request.Parent.size())) + 1 > top)
      return refuse("移动会使条目 " + shifted.back() +
                    " 的编码超出其所在级的位数，没有进行任何修改。请先扩大编码掩码中这一级的位数。");
  }
  plan.NewCode = request.Parent + SectionText(static_cast<int>(number), width);

  std::map<std::string, std::string> recodes;
  // The branch: each section keeps its number and takes its new level's width.
  std::vector<long long> numbers;
  for (const std::string& c : held) {
    if (!StartsWith(c, code)) continue;
    if (!SectionNumbers(widths, c, static_cast<size_t>(level) + 1, code.size(), numbers))
      return refuse("条目 " + c + " 的编号与编码掩码 " + codeMask + " 不符。");
    std::string now = plan.NewCode;
    size_t at = static_cast<size_t>(parentLevel) + 1;  // the level of NewCode
    for (long long n : numbers) {
      if (at >= widths.size())
        return refuse("移动后条目 " + c + " 将超出编码掩码 " + codeMask + " 的层数。");
      const int w = widths[at++];
      const std::string section = SectionText(static_cast<int>(n), w);
      if (static_cast<int>(section.size()) > w)
        return refuse("移动后条目 " + c + " 的一段编号超出该级的位数（编码掩码 " + codeMask +
                      "）。");
      now += section;
    }
    if (now.size() > kMaxCodeLength)
      return refuse("移动后条目 " + c + " 的编码将超过 " + std::to_string(kMaxCodeLength) +
                    " 个字符。");
    recodes[c] = now;
  }
  // The siblings at and after the place, with their branches, one number up.
  for (const std::string& s : shifted) {
    const std::string up = request.Parent + SectionText(static_cast<int>(std::stoll(s.substr(
                                                            request.Parent.size())) + 1),
                                                        width);
    for (const std::string& c : held)
      if (StartsWith(c, s) && !StartsWith(c, code)) recodes[c] = up + c.substr(s.size());
  }
  // No code may end up held twice: by a row that stays or by another that moves.
  std::set<std::string> after;
  for (const std::string& c : held)
    if (recodes.count(c) == 0) after.insert(c);
  for (const auto& [old, now] : recodes)
    if (!after.insert(now).second)
      return refuse("移动后条目 " + old + " 的新编码 " + now + " 已被占用。");
  for (auto& r : recodes)
    if (r.first != r.second) plan.Recodes.push_back(r);
  return plan;
}

}  // namespace arkivo
