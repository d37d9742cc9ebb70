# Host-name lookup by address on worker threads, results handed back on the GUI thread.
target_sources(tolva_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/HostLookup.cpp)
