#include "mods/shader/list_tables.hpp"

#include <mutex>
#include <unordered_set>
#include <vector>

#include "mods/shader/module_state.hpp"
#include "platform/platform.hpp"

namespace vantor::mods::shader::detail {

namespace {

// Private-data slot of a command list's ListTables: this module's own.
const host::Guid& ListTablesId() {
  static const host::Guid id = ModuleOwnId(
      {0x6C1E93A4, 0x52D8, 0x4B07, {0x9F, 0x3A, 0x81, 0x2E, 0xC4, 0x5B, 0x07, 0xD6}});
  return id;
}

struct ListTables {
  std::vector<host::descriptor_table> tables;
};

// The lists that carry tables, so that detach can take the bookkeeping off
// the lists that outlive the module.
platform::SharedMutex lists_mutex;
std::unordered_set<host::CommandList*>& Lists() {
  static auto* lists = new std::unordered_set<host::CommandList*>();
  return *lists;
}

ListTables* Find(const host::CommandList* cmd_list) {
  return cmd_list != nullptr ? cmd_list->get_private_data<ListTables>(ListTablesId()) : nullptr;
}

}  // namespace

std::optional<host::descriptor_table> AllocateListTable(host::CommandList* cmd_list, host::pipeline_layout layout,
                                                        uint32_t set) {
  host::Device* device = cmd_list != nullptr ? cmd_list->get_device() : nullptr;
  if (device == nullptr || !layout) return std::nullopt;
  try {
    ListTables* kept = Find(cmd_list);
    if (kept == nullptr) {
      std::lock_guard lock(lists_mutex);
      kept = &cmd_list->create_private_data<ListTables>(ListTablesId());
      Lists().insert(cmd_list);
    }
    kept->tables.reserve(kept->tables.size() + 1);  // no throw once the table is allocated
    host::descriptor_table table{};
    if (!device->allocate_descriptor_tables(1, layout, set, &table) || !table) return std::nullopt;
    kept->tables.push_back(table);
    return table;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

void ReleaseListTables(host::CommandList* cmd_list) {
  if (cmd_list == nullptr) return;
  ListTables* kept = Find(cmd_list);
  if (kept != nullptr && !kept->tables.empty()) {
    cmd_list->get_device()->free_descriptor_tables(static_cast<uint32_t>(kept->tables.size()), kept->tables.data());
  }
  // The list leaves the set whatever its slot holds: after its destroy the
  // detach must not find it there.
  std::lock_guard lock(lists_mutex);
  if (kept != nullptr) cmd_list->destroy_private_data<ListTables>(ListTablesId());
  Lists().erase(cmd_list);
}

void ForgetAllListTables() {
  std::lock_guard lock(lists_mutex);
  for (host::CommandList* cmd_list : Lists()) cmd_list->destroy_private_data<ListTables>(ListTablesId());
  Lists().clear();
}

}  // namespace vantor::mods::shader::detail
