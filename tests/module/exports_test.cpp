// The module exports nothing: every symbol of its dynamic symbol table is an
// undefined reference to another library.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string ReadCommandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof(buffer), pipe.get())) out.append(buffer, n);
  return out;
}

TEST(ModuleExports, DynamicSymbolTableDefinesNoSymbol) {
  std::string table = ReadCommandOutput(std::string("readelf --dyn-syms -W ") + NETDETECT_MODULE_PATH);
  ASSERT_NE(table.find("Symbol table"), std::string::npos) << table;
  std::istringstream lines(table);
  std::string line;
  int symbols = 0;
  while (std::getline(lines, line)) {
    // Rows: "Num: Value Size Type Bind Vis Ndx Name"; the Ndx of a defined
    // symbol is a section number or ABS, of a reference UND.
    std::istringstream row(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    if (!(row >> num >> value >> size >> type >> bind >> vis >> ndx) || num.back() != ':') continue;
    if (num == "Num:" || num == "0:") continue;  // the heading, the null symbol
    ++symbols;
    row >> name;
    EXPECT_EQ(ndx, "UND") << "defined: " << line;
  }
  EXPECT_GT(symbols, 0) << "expected references to libc and the platform layer";
}

}  // namespace
