#pragma once
// A value as the host holds it, with no host call: an empty matrix, a matrix
// of doubles or of UTF-8 texts (column-major), a boolean, or a one-element
// struct of named fields in order. sfinfo hands these to the host; sfwrite
// and sfsetinfo take them from it, so what one gives the others take.

#include <cstring>
#include <string>
#include <utility>
#include <vector>

struct InfoValue {
    enum class Kind { Empty, Numbers, Texts, Boolean, Struct };
    Kind kind = Kind::Empty;
    int rows = 0;
    int columns = 0;
    std::vector<double> numbers;
    std::vector<std::string> texts;
    bool boolean = false;
    std::vector<std::pair<const char*, InfoValue>> fields;  // names: static, or held by `names`
    std::vector<std::string> names;                         // the names of fields taken from the host

    // An Empty value when there is none.
    const InfoValue& field(const char* name) const
    {
        for (const auto& entry : fields) {
            if (std::strcmp(entry.first, name) == 0) {
                return entry.second;
            }
        }
        static const InfoValue NONE;
        return NONE;
    }
};

// A copy that holds its own field names, for a value kept past the call
// that made it (a copy's names would still point into the original's).
// Throws std::bad_alloc when memory runs out.
inline InfoValue copied_value(const InfoValue& from)
{
    InfoValue to;
    to.kind = from.kind;
    to.rows = from.rows;
    to.columns = from.columns;
    to.numbers = from.numbers;
    to.texts = from.texts;
    to.boolean = from.boolean;
    to.names.reserve(from.fields.size());
    to.fields.reserve(from.fields.size());
    for (const auto& entry : from.fields) {
        to.names.emplace_back(entry.first);
    }
    // A moved value keeps its names' storage: the pointers stay good.
    for (std::size_t i = 0; i < from.fields.size(); ++i) {
        to.fields.emplace_back(to.names[i].c_str(), copied_value(from.fields[i].second));
    }
    return to;
}
