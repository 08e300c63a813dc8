#include <algorithm>
#include <sstream>

#include "parsum/kernels/production.h"
#include "parsum/sweep/output/output.h"
#include "parsum/sweep/output/plot.h"
#include "parsum/work/data_set.h"
#include "sweep/output/plot_parts.h"
#include "sweep/output/text.h"

namespace parsum {
namespace {

// Okabe-Ito without its yellow (too pale on white), then Paul Tol's wine,
// indigo and olive for the production reductions; black is the
// references'. Each hue differs from every other in lightness or in hue
// family, so that no two curves are told apart by a shade alone. The two
// round-robin kernels, whose curves often lie on each other, get hues
// from opposite families (green, vermillion), not two blues.
constexpr const char* kColours[] = {"#E69F00", "#56B4E9", "#009E73",
                                    "#D55E00", "#0072B2", "#CC79A7",
                                    "#999999", "#882255", "#332288",
                                    "#999933"};
// Open circles (6) mark break-even sizes: no kernel has them.
constexpr int kMarkers[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 12};

}  // namespace

std::string curve_style(std::string_view kernel) {
  // A kernel's place in the catalogue, not in this run's list: one kernel
  // looks alike in every plot.
  const auto all = kernel_catalogue();
  const named_kernel* found = find_kernel(kernel);
  const auto k = found == nullptr ? all.size()
                                  : static_cast<std::size_t>(found - all.data());
  constexpr std::size_t n = std::size(kColours);
  return "lc rgb '" + std::string(kColours[k % n]) + "' pt " +
         std::to_string(kMarkers[k % std::size(kMarkers)]);
}

std::string plot_title(const sweep_outcome& o) {
  std::uint32_t fewest = 0, most = 0;
  for (const sweep_point& p : o.points) {
    if (p.probe) continue;
    fewest = fewest == 0 ? p.rounds : std::min(fewest, p.rounds);
    most = std::max(most, p.rounds);
  }
  std::ostringstream title;
  title << o.context.cpu_model << " | ";
  if (o.sizes.size() > 1) {
    title << o.sizes.size() << " sizes, " << byte_text(o.sizes.front() * 4)
          << " to " << byte_text(o.sizes.back() * 4);
  } else {
    title << o.largest_size() << " elements ("
          << byte_text(bytes_of(o.largest_size())) << ")";
  }
  title << " | " << fewest;
  if (most != fewest) title << "-" << most;
  title << " rounds per point | pin " << pin_name(o.plan.pin);
  return title.str();
}

}  // namespace parsum
