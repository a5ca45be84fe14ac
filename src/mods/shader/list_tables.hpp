#pragma once
// Vulkan view bindings: the descriptor tables written for the draws of one
// command list.
//
// A table that a recorded command has bound must not be written again while
// the list may still run: the draws recorded before would read what a later
// draw wrote (and Vulkan forbids updating a set bound in a list that is being
// recorded or is pending). So every draw that binds view bindings gets fresh
// tables, written once before they are bound, and the list keeps them until
// it is reset or destroyed (the device may not reset or free a list that is
// still pending, so the GPU is done with them then). A list recorded once and
// submitted many times keeps its tables unchanged.
//
// A command list is recorded from one thread at a time; its tables live in its
// private data and need no lock. At the module's detach the bookkeeping goes
// and the tables stay with their device: lists recorded before the unload may
// still be submitted.
#include <optional>

#include "host/host.hpp"

namespace vantor::mods::shader::detail {

// A fresh table of `layout`'s descriptor set `set`, owned by the list until
// its reset or destroy; nullopt when the device cannot allocate one.
std::optional<host::descriptor_table> AllocateListTable(host::CommandList* cmd_list, host::pipeline_layout layout,
                                                        uint32_t set);

// Frees the tables of a list (its reset and destroy).
void ReleaseListTables(host::CommandList* cmd_list);
// Forgets the tables of every list without freeing them (detach).
void ForgetAllListTables();

}  // namespace vantor::mods::shader::detail
