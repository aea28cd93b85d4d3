#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <type_traits>

// Lookups in a window's table of controls (app/layout.h, app/restore_layout.h), whose rows each
// carry a role and a Win32 control id.
namespace control_table {

// The first row of this role, or nullptr.
template <typename Control, std::size_t N, typename Role>
constexpr const Control* RowOf(const Control (&rows)[N], Role role) {
  for (const Control& row : rows)
    if (row.role == role) return &row;
  return nullptr;
}

// The row with this Win32 control id, or nullptr.
template <typename Control, std::size_t N>
constexpr const Control* RowWithId(const Control (&rows)[N], int id) {
  for (const Control& row : rows)
    if (row.id == id) return &row;
  return nullptr;
}

// Whether the ids differ, each of roles has a row, and no role has two rows but shared, which
// may have any number.
template <typename Control, std::size_t N, typename Role>
constexpr bool EveryRoleOnceAndIdsUnique(
    const Control (&rows)[N], std::initializer_list<Role> roles,
    std::type_identity_t<std::optional<Role>> shared = std::nullopt) {
  for (const Control& a : rows)
    for (const Control& b : rows)
      if (&a != &b && (a.id == b.id || (a.role != shared && a.role == b.role))) return false;
  for (Role role : roles)
    if (!RowOf(rows, role)) return false;
  return true;
}

}  // namespace control_table
