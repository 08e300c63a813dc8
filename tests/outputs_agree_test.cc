// Catches outputs that tell different stories about one sweep: a figure
// the CSV has and the JSON lacks, a column shifted against its header, an
// interval's bounds swapped or taken from another field, a per-kernel file
// or a plot's data drawn from another point or another unit, a table cell
// rounded from a different value. Every output is written from one fixed
// sample set and read back, figure by figure, against the JSON.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "json_reader.h"
#include "parsum/kernels/kernels.h"
#include "parsum/sweep/analysis/outcome.h"
#include "parsum/sweep/output/output.h"
#include "parsum/sweep/output/plot.h"

namespace parsum {
namespace {

namespace fs = std::filesystem;
namespace json = testing_json;

// sum and sum_par at 1 and 2 threads, each with a fixed cost and a
// bandwidth of its own, so that no two points share a figure; caches small
// enough that the largest sizes lie in memory and the cost model fits.
sweep_outcome make_outcome(const std::vector<std::uint64_t>& sizes) {
  sweep_plan plan;
  plan.kernels = {sequential_kernel(), *find_kernel("sum_par")};
  plan.threads = {1, 2};
  plan.sizes = sizes;
  machine on;
  on.context.cpu_model = "Test CPU";
  on.caches = {4u << 10, 16u << 10, 64u << 10, "L1d 4K"};
  const auto seconds = [](double fixed_us, double gb_per_s, std::uint64_t n,
                          int round) {
    const double t = fixed_us * 1e-6 + 4.0 * static_cast<double>(n) /
                                           (gb_per_s * 1e9);
    return t * (1.0 + 0.003 * ((round * 7) % 5));  // five distinct rounds
  };
  sweep_samples samples;
  for (const std::uint32_t threads : plan.threads) {
    for (const std::uint64_t n : sizes) {
      cell_samples c;
      c.threads = threads;
      c.elements = n;
      c.cpus = threads == 1 ? std::vector<int>{0} : std::vector<int>{0, 1};
      c.rounds = 8;
      for (int r = 0; r < 8; ++r) {
        c.reference.push_back(seconds(0.5 * threads, 30.0 * threads, n, r));
        c.static_reference.push_back(
            seconds(0.7 * threads, 25.0 * threads, n, r + 1));
        c.baseline.push_back(seconds(0.1, 20.0, n, r + 2));
      }
      samples.cells.push_back(c);
    }
  }
  for (std::size_t cell = 0; cell < samples.cells.size(); ++cell) {
    const cell_samples& c = samples.cells[cell];
    for (std::size_t k = 0; k < plan.kernels.size(); ++k) {
      kernel_samples s;
      s.kernel = k;
      s.cell = cell;
      for (int r = 0; r < 8; ++r) {
        s.seconds.push_back(
            k == 0 ? c.baseline[static_cast<std::size_t>(r)]
                   : seconds(2.0 * c.threads, 15.0 * c.threads, c.elements,
                             r + 3));
      }
      s.result = static_cast<std::uint32_t>(c.elements * (c.elements - 1) / 2);
      samples.kernels.push_back(s);
    }
  }
  return analyse(samples, plan, on);
}

std::vector<std::string> cells_of(const std::string& line, char by) {
  std::vector<std::string> cells;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, by)) {
    const auto first = cell.find_first_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first));
  }
  if (!line.empty() && line.back() == by) cells.push_back("");
  return cells;
}

std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') rows.push_back(cells_of(line, ','));
  }
  return rows;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// CSV prints six significant digits.
void expect_same_number(const std::string& cell, double expected,
                        const std::string& what) {
  ASSERT_FALSE(cell.empty()) << what << ": empty, JSON has " << expected;
  const double got = std::stod(cell);
  EXPECT_NEAR(got, expected, 1e-5 * std::fabs(expected) + 1e-300) << what;
}

// Every column of `header`/`row` against the JSON object `record`: a
// number is the same number, an interval {median, low, high} the column of
// its name and the two after it, null an empty cell (three for an
// interval), a flag 0 or 1, a string itself. Every column must be claimed
// by a JSON member, and every member that is not a series by a column.
void expect_row_matches(const std::vector<std::string>& header,
                        const std::vector<std::string>& row,
                        const json::value& record, const std::string& where) {
  ASSERT_EQ(row.size(), header.size()) << where;
  std::map<std::string, std::size_t> column;
  for (std::size_t i = 0; i < header.size(); ++i) column[header[i]] = i;
  std::vector<bool> claimed(header.size(), false);
  for (const std::string& key : record.keys()) {
    const json::value& v = record[key];
    if (v.is_array()) continue;  // a series is JSON's alone
    const std::string what = where + " " + key;
    const auto found = column.find(key);
    ASSERT_NE(found, column.end()) << what << " has no CSV column";
    const std::size_t i = found->second;
    claimed[i] = true;
    if (v.is_object()) {
      ASSERT_LT(i + 2, header.size()) << what;
      expect_same_number(row[i], v["median"].as_number(), what);
      expect_same_number(row[i + 1], v["low"].as_number(), what + " low");
      expect_same_number(row[i + 2], v["high"].as_number(), what + " high");
      claimed[i + 1] = claimed[i + 2] = true;
    } else if (v.is_null()) {
      EXPECT_EQ(row[i], "") << what;
      for (const char* bound : {"_low", "_high"}) {
        if (const auto b = column.find(key + bound); b != column.end()) {
          EXPECT_EQ(row[b->second], "") << what << bound;
          claimed[b->second] = true;
        }
      }
    } else if (v.is_bool()) {
      EXPECT_EQ(row[i], v.as_bool() ? "1" : "0") << what;
    } else if (v.is_number()) {
      expect_same_number(row[i], v.as_number(), what);
    } else {
      EXPECT_EQ(row[i], v.as_string()) << what;
    }
  }
  for (std::size_t i = 0; i < header.size(); ++i) {
    EXPECT_TRUE(claimed[i]) << where << ": CSV column " << header[i]
                            << " has no JSON member";
  }
}

std::string point_key(const std::string& kernel, double threads,
                      double elements) {
  return kernel + " T=" + std::to_string(static_cast<int>(threads)) +
         " n=" + std::to_string(static_cast<std::uint64_t>(elements));
}

std::string one_decimal(double x) {
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(1);
  text << x;
  return text.str();
}

class OutputsAgree : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The JSON of `o`, with its points by kernel, threads and size.
  void read_json(const sweep_outcome& o) {
    std::ostringstream out;
    write_json(out, o);
    doc_ = json::parse(out.str());
    for (std::size_t i = 0; i < doc_["points"].size(); ++i) {
      const json::value& p = doc_["points"][i];
      points_[point_key(p["kernel"].as_string(), p["threads"].as_number(),
                        p["elements"].as_number())] = &p;
    }
  }

  const json::value& point(const std::string& kernel, double threads,
                           double elements) {
    const auto found = points_.find(point_key(kernel, threads, elements));
    if (found == points_.end()) {
      ADD_FAILURE() << point_key(kernel, threads, elements) << " not in JSON";
      return doc_;
    }
    return *found->second;
  }

  // stdout CSV and every per-kernel file against the JSON points.
  void expect_csv_agrees(const sweep_outcome& o) {
    std::ostringstream out;
    write_csv(out, o);
    const auto rows = csv_rows(out.str());
    ASSERT_EQ(rows.size(), 1 + points_.size()) << "one row per point";
    for (std::size_t r = 1; r < rows.size(); ++r) {
      const json::value& p = point(rows[r][0], std::stod(rows[r][1]),
                                   std::stod(rows[r][2]));
      expect_row_matches(rows[0], rows[r], p, "stdout CSV row " +
                                                  std::to_string(r));
    }
    std::string error;
    ASSERT_TRUE(write_csv_files(dir_.string(), o, error)) << error;
    for (const auto& [key, p] : points_) {
      const std::string kernel = (*p)["kernel"].as_string();
      const std::string name =
          o.sizes.size() > 1
              ? kernel + "_" +
                    std::to_string(static_cast<std::uint64_t>(
                        (*p)["elements"].as_number()))
              : kernel;
      const auto file = csv_rows(read_file(dir_ / (name + ".csv")));
      bool found = false;
      for (std::size_t r = 1; r < file.size(); ++r) {
        if (std::stod(file[r][0]) != (*p)["threads"].as_number()) continue;
        found = true;
        expect_same_number(file[r][1], (*p)["median_s"].as_number(),
                           name + ".csv time at " + key);
        expect_same_number(file[r][2], (*p)["speedup"]["median"].as_number(),
                           name + ".csv speedup at " + key);
      }
      EXPECT_TRUE(found) << key << " missing from " << name << ".csv";
    }
  }

  // Every point's row in the table shows the JSON's GB/s and speedup.
  void expect_table_agrees(const sweep_outcome& o,
                           const std::map<std::uint64_t, std::string>& sizes) {
    std::ostringstream out;
    write_table(out, o, 400);  // wide: a point is one row
    const std::string table = out.str();
    for (const auto& [key, p] : points_) {
      const std::string threads = std::to_string(
          static_cast<int>((*p)["threads"].as_number()));
      const std::string size =
          o.sizes.size() > 1
              ? sizes.at(static_cast<std::uint64_t>(
                    (*p)["elements"].as_number()))
              : "";
      bool found = false;
      std::istringstream lines(table);
      for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kernel, t, size_number, size_unit;
        words >> kernel >> t;
        if (kernel != (*p)["kernel"].as_string() || t != threads) continue;
        if (!size.empty()) {
          words >> size_number >> size_unit;
          if (size_number + " " + size_unit != size) continue;
        }
        found = true;
        std::string gb = " ";
        gb += one_decimal((*p)["gb_per_s"].as_number());
        gb += ' ';
        EXPECT_NE(line.find(gb), std::string::npos)
            << key << ": GB/s" << gb << " not in\n" << line;
        // The speedup is the row's last interval: ceiling and static
        // shares come before it. Each number must round from the JSON's
        // at the decimals it is printed with.
        static const std::regex interval(
            R"(([0-9]+\.[0-9]+) \[([0-9]+\.[0-9]+), ([0-9]+\.[0-9]+)\])");
        std::smatch last;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), interval);
             it != std::sregex_iterator(); ++it) {
          last = *it;
        }
        ASSERT_EQ(last.size(), 4u) << key << ": no interval in\n" << line;
        const char* bounds[] = {"median", "low", "high"};
        for (std::size_t b = 0; b < 3; ++b) {
          const std::string printed = last[b + 1].str();
          const auto decimals = printed.size() - printed.find('.') - 1;
          EXPECT_NEAR(std::stod(printed),
                      (*p)["speedup"][bounds[b]].as_number(),
                      0.5001 * std::pow(10.0, -static_cast<double>(decimals)))
              << key << ": speedup " << bounds[b] << " in\n" << line;
        }
      }
      EXPECT_TRUE(found) << key << " has no table row in\n" << table;
    }
  }

  fs::path dir_;
  json::value doc_;
  std::map<std::string, const json::value*> points_;
};

TEST_F(OutputsAgree, OneSizeCsvTableFilesAndThreadPlot) {
  const sweep_outcome o = make_outcome({1u << 16});
  read_json(o);
  ASSERT_EQ(points_.size(), 4u);
  expect_csv_agrees(o);
  expect_table_agrees(o, {});

  // The thread plot's data: per kernel, threads then speedup [low, high]
  // and GB/s [low, high].
  const plot_files files = plot_files_for((dir_ / "t.png").string());
  std::string error;
  ASSERT_TRUE(write_plot_inputs(files, o, error)) << error;
  std::istringstream data(read_file(files.data));
  std::string kernel;
  std::size_t plotted = 0;
  for (std::string line; std::getline(data, line);) {
    if (line.starts_with("# ") && !line.starts_with("# threads")) {
      kernel = line.substr(2);
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    if (kernel != "sum" && kernel != "sum_par") continue;
    const auto cells = cells_of(line, ' ');
    // threads, speedup [low, high], GB/s [low, high], and the design
    // skeleton's GB/s [low, high] (nan for these two, which have none).
    ASSERT_EQ(cells.size(), 10u) << line;
    const json::value& p = point(kernel, std::stod(cells[0]), 1u << 16);
    const std::string where = "t.png.dat " + kernel + " T=" + cells[0];
    expect_same_number(cells[1], p["speedup"]["median"].as_number(), where);
    expect_same_number(cells[2], p["speedup"]["low"].as_number(), where);
    expect_same_number(cells[3], p["speedup"]["high"].as_number(), where);
    expect_same_number(cells[4], p["gb_per_s"].as_number(), where);
    ++plotted;
  }
  EXPECT_EQ(plotted, points_.size());
}

TEST_F(OutputsAgree, SeveralSizesCsvTableCostModelAndSizePlot) {
  const std::vector<std::uint64_t> sizes = {1u << 8, 1u << 10, 1u << 12,
                                            1u << 16, 1u << 18};
  const sweep_outcome o = make_outcome(sizes);
  read_json(o);
  ASSERT_EQ(points_.size(), 2u * 2u * sizes.size());
  expect_csv_agrees(o);
  expect_table_agrees(o, {{1u << 8, "1 KiB"},
                          {1u << 10, "4 KiB"},
                          {1u << 12, "16 KiB"},
                          {1u << 16, "256 KiB"},
                          {1u << 18, "1 MiB"}});

  // The cost model: cost_model.csv row by row against the JSON's.
  const auto costs = csv_rows(read_file(dir_ / "cost_model.csv"));
  const json::value& kernels = doc_["cost_model"]["kernels"];
  ASSERT_EQ(costs.size(), 1 + kernels.size());
  ASSERT_EQ(kernels.size(), 4u);
  for (std::size_t r = 1; r < costs.size(); ++r) {
    expect_row_matches(costs[0], costs[r], kernels[r - 1],
                       "cost_model.csv row " + std::to_string(r));
  }
  bool some_break_even = false;
  for (std::size_t i = 0; i < kernels.size(); ++i) {
    some_break_even |= !kernels[i]["break_even_elements"].is_null();
  }
  EXPECT_TRUE(some_break_even) << "the fixture should exercise break-even";

  // The size plot's data: per kernel and count, bytes then GB/s.
  const plot_files files = plot_files_for((dir_ / "s.svg").string());
  std::string error;
  ASSERT_TRUE(write_plot_inputs(files, o, error)) << error;
  std::istringstream data(read_file(files.data));
  std::string kernel;
  double threads = 0;
  std::size_t plotted = 0;
  for (std::string line; std::getline(data, line);) {
    // "# sum_par at 2 threads"; other blocks (the references, the
    // break-even marks) name no kernel of the plan.
    if (const auto at = line.find(" at "); line[0] == '#' && at != line.npos) {
      kernel = line.substr(2, at - 2);
      threads = std::atof(line.c_str() + at + 4);
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    if (kernel != "sum" && kernel != "sum_par") continue;
    const auto cells = cells_of(line, ' ');
    const double bytes = std::stod(cells[0]);
    const json::value& p = point(kernel, threads, bytes / 4);
    const std::string where = "s.svg.dat " + point_key(kernel, threads,
                                                        bytes / 4);
    expect_same_number(cells[1], p["gb_per_s"].as_number(), where);
    ++plotted;
  }
  EXPECT_EQ(plotted, points_.size());
}

}  // namespace
}  // namespace parsum
