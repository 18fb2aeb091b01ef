// speed_caches.h: the ledger of the module's speed caches, and the one
// switch that turns them all off.
//
// A speed cache keeps something the module could compute or ask again, so
// that a hot path asks once; it must never change an answer.  Each one
// below names what it keeps, where it lives and what makes it stale.
//
//   cache                    where                        stale when
//   -----------------------  ---------------------------  ---------------------
//   attribute descriptions   objects/attr_engine.cpp      never: the library's
//     (type, kind, settable    (cached_info, keep_info)     table is fixed; at
//     per attribute name)                                   most 4096 names
//   value copies (one        objects/attr_engine.cpp      the library epoch
//     double attribute of      (ValueCopies)                moves, or a solve is
//     all objects of a kind)                                under way (binding/
//                                                           library_epoch.h)
//   matrix column memo       matrix/matrix_common.cpp     a handle entry is
//     (positions of an         (recall_columns), on         written
//     object array's vars)     objects/objects.h            (g_handle_writes),
//                              (KeptColumns)                another capsule or
//                                                           other addresses;
//                                                           dropped at dispose
//                                                           (model/model_core.cpp)
//   term columns (positions  containers/tupledict.cpp     as the matrix column
//     of the last sum's or     (term_columns), on           memo; taken once
//     prod's terms)            KeptColumns
//   family notes (positions  containers/tupledict.cpp     g_handle_writes moves;
//     addVars gave a family)   (g_notes, family_note)       a walk holds one only
//                                                           while g_note_epoch
//                                                           keeps its value
//   value tables (key        containers/tupledict.cpp     the dict watcher hears
//     identity -> value of     (value_table)                of a change; the key
//     a tupledict)                                          list is rebuilt
//   value indexes (a         containers/tupledict.cpp     as its value table, or
//     table's values by        (ValueIndex, hanging off     the key list's
//     select bucket)           a value table)               selection indexes
//                                                           (marks) are replaced
//   family grids (a         containers/tupledict.cpp     the dict watcher hears
//     family's values by      (FamilyGrid, g_grids)        of any change, or
//     key position, for                                    the dict is
//     its item lookup)                                     unwatched
//   module names (the       expr/common.cpp              a dict watcher hears
//     module's HVX and        (ModuleNames, g_names)       of any change of
//     TempConstr)                                          the module's dict
//   comparison sides        objects/tempconstr.cpp       the TempConstr class's
//     (where _lhs, _sense,     (SideSlots, g_sides)         version tag or shared
//     _rhs sit in a new                                     key table changes
//     instance's values)
//   handle entries (where    objects/handle_common.cpp    the handle class's
//     _cmodel and the index    (EntrySlots,                 version tag or shared
//     sit, per handle class)   g_entry_slots)               key table changes
//   index numbers (one int   objects/handle_common.cpp    never: an int keeps
//     per handle position      (index_number,               its value; at most
//     below 2^18, shared by    g_index_numbers)             2^18 ints, held for
//     all handles)                                          the process
//   numbered runs (the last  model/model_state.cpp        g_handle_writes moves,
//     run of new variables     (NumberedRun,                or the model's list
//     or rows appended with    note_numbered)               is another list;
//     their positions, per                                  dropped when the
//     kind)                                                 update reads it
//
// Not switched, because they are state the objects show rather than copies
// kept aside: a tupledict's key list (`_tupledict__keys`), a tuplelist's
// selection and neighbour indexes, the model's `_Model__updatemode` and the
// callback wrapper's vectors (`_sol`, `_noderel`); nor the class and
// interned-name lookups, which hold for the process.
//
// With the build option HALVEXPY_SPEED_CACHES=OFF every cache above answers
// "not kept" and keeps nothing, so each call takes its ordinary path; CI
// runs the whole suite that way.  The switch is a constant of the build, so
// a build with the caches on pays nothing for it.
#pragma once

#ifndef HALVEXPY_SPEED_CACHES
#define HALVEXPY_SPEED_CACHES 1
#endif

namespace halvexpy {

inline constexpr bool kSpeedCaches = HALVEXPY_SPEED_CACHES != 0;

}   // namespace halvexpy
