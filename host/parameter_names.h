// The identifiers of the filter's track bars and check boxes, in the order of its
// filter table, derived from the plug-in's one parameter table. Hosts use them as the
// names of settings (the command line's --set NAME=VALUE); the values, defaults and
// ranges themselves come from the filter table the module hands over.
#pragma once

#include <string>

namespace host {

struct ParameterName {
    const char* identifier;
    bool is_check;  // a check box, else a track bar
    int index;      // into track[] or check[]
};

extern const ParameterName PARAMETER_NAMES[];
extern const int PARAMETER_NAME_COUNT;
extern const int TRACK_NAME_COUNT;
extern const int CHECK_NAME_COUNT;

// Null for an unknown identifier.
const ParameterName* find_parameter(const std::string& identifier);

}  // namespace host
