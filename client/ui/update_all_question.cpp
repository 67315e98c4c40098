// The question before UPDATE ALL: what it installs, then what it leaves.
#include "base/name_list.h"
#include "core/jobs/update_all.h"
#include "ui/nui.h"

namespace krv::ui {

// Names and count come from the same plan, so they agree. Planned packages are named with their
// versions, those left by hand without, and that second sentence is dropped when there are none.
std::string updateAllQuestion(const Championship& ship, const ScanMap& scans) {
  const std::vector<Package> plan = updatePlan(ship, scans);
  std::vector<std::string> names;
  names.reserve(plan.size());
  for (const Package& pkg : plan) names.push_back(pkg.Name + " " + pkg.Version);
  std::string out = nameList(names) + ". " + installQuestion(static_cast<int>(plan.size()));
  std::vector<std::string> byHand;
  for (const Package* pkg : leftByHand(ship, scans)) byHand.push_back(pkg->Name);
  if (!byHand.empty()) out += " " + byHandText(byHand) + ".";
  // Conflicts are asked of the championship alone, without the scans; each gets its own sentence.
  for (const std::string& conflict : conflictTexts(ship)) out += " Left out: " + conflict + ".";
  return out;
}

}  // namespace krv::ui
