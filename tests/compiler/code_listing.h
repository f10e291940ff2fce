// Test-only lister: names the templates of a compiled routine by walking its
// bytes with the module's OPER table, e.g. "prolog number(1) number(2) + epilog".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TemplateEntry {
    std::string name;
    std::vector<uint8_t> code;
    int32_t offset;  // of the entry in the table
};

// The entries of the module's OPER table (moduleInstance), in stored order.
std::vector<TemplateEntry> LoadTemplates();

// The template names covering code[0..length), "number" with its value.
// Bytes that no sequence of templates explains appear as "#XX".
std::string ListCode(const uint8_t* code, int32_t length);
