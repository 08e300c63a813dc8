/*
 * Turns one field_value into CSV cells or JSON text. The field's shape decides how many CSV cells
 * it takes, none for a series, three for an interval and one otherwise, and the header and the row
 * function apply the same rule so that columns stay aligned. JSON ignores the shape and goes by
 * the alternative the value holds.
 */
#include "sweep/output/field_writers.h"

#include "parsum/sweep/output/output.h"
#include "sweep/output/text.h"

namespace parsum {
namespace {

// The caller's first flag lives for one line of output: it suppresses the comma before the first
// cell and is cleared here, so a skipped series leaves no stray comma.
void separate(std::ostream& out, bool& first) {
  if (!first) out << ',';
  first = false;
}

// Merges several lambdas into one callable whose overloads std::visit picks from by the held
// alternative; an alternative with no matching lambda fails to compile.
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
// clang 14 does not deduce an aggregate's arguments without a guide.
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace

void csv_header_cells(std::ostream& out, std::string_view name,
                      std::string_view low_name, std::string_view high_name,
                      field_shape shape, bool& first) {
  if (shape == field_shape::series) return;
  separate(out, first);
  out << name;
  if (shape == field_shape::interval) out << ',' << low_name << ',' << high_name;
}

// Must emit as many cells as csv_header_cells does for the same shape, whatever the value holds.
void csv_cells(std::ostream& out, const field_value& value, field_shape shape,
               bool& first) {
  if (shape == field_shape::series) return;
  separate(out, first);
  if (std::holds_alternative<std::monostate>(value)) {
    // An absent interval still fills its three columns: two commas make three empty cells, so a
    // row reads 7,,,9 between its neighbours.
    if (shape == field_shape::interval) out << ",,";
    return;
  }
  std::visit(overloaded{
                 [](const std::monostate&) {},
                 [&out](std::uint64_t n) { out << n; },
                 [&out](double x) { out << x; },
                 [&out](const std::string& text) { out << text; },
                 [&out](bool flag) { out << (flag ? 1 : 0); },
                 [&out](const scaled_interval& i) {
                   // The scale is applied only on output: a median of 0.5 with scale 100 prints as
                   // 50, and both ends are scaled alike.
                   out << i.value.median * i.scale << ','
                       << i.value.low * i.scale << ','
                       << i.value.high * i.scale;
                 },
                 [](const std::vector<double>&) {},
                 [](const named_texts&) {},
             },
             value);
}

// An absent value becomes null rather than being left out, so the caller can write the key
// regardless.
std::string json_value(const field_value& value) {
  return std::visit(
      overloaded{
          [](const std::monostate&) -> std::string { return "null"; },
          [](std::uint64_t n) { return std::to_string(n); },
          [](double x) { return json_number(x); },
          [](const std::string& text) { return json_string(text); },
          [](bool flag) -> std::string { return flag ? "true" : "false"; },
          [](const scaled_interval& i) {
            // Confidence is written unscaled, since the scale changes the unit of the three
            // figures and not how sure they are.
            return "{\"median\": " + json_number(i.value.median * i.scale) +
                   ", \"low\": " + json_number(i.value.low * i.scale) +
                   ", \"high\": " + json_number(i.value.high * i.scale) +
                   ", \"confidence\": " + json_number(i.value.confidence) +
                   "}";
          },
          [](const std::vector<double>& series) {
            std::string text = "[";
            for (std::size_t i = 0; i < series.size(); ++i) {
              if (i > 0) text += ", ";
              text += json_number(series[i]);
            }
            return text + "]";
          },
          [](const named_texts& named) {
            std::string text = "{";
            for (std::size_t i = 0; i < named.size(); ++i) {
              if (i > 0) text += ", ";
              text += json_string(named[i].first) + ": " +
                      json_string(named[i].second);
            }
            return text + "}";
          },
      },
      value);
}

}  // namespace parsum
