# The snapshot command: renders the editor into a PNG for the command-line tool.
add_library(vantrel_snapshot STATIC "${CMAKE_CURRENT_LIST_DIR}/SnapshotCommand.cpp")
target_link_libraries(vantrel_snapshot PUBLIC vantrel::plugin)
vantrel_target_warnings(vantrel_snapshot)
