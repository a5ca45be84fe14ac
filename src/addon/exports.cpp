/*
 * Defines the add-on's name and description strings with C linkage.
 */
#include "addon/entry.hpp"

extern "C" {
const char* NAME = "Vantor";
const char* DESCRIPTION = "Vantor for Halcyon 2";
}
