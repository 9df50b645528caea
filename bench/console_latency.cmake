# Frame-to-console latency of a station: a private PostgreSQL cluster (the
# tests' own set-up, compiled in), Varkon --service writing to it, and a
# console's feed, loaded by the emulated controllers.
add_executable(console_latency ${CMAKE_CURRENT_LIST_DIR}/console_latency.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/pg_cluster.cpp)
target_link_libraries(console_latency PRIVATE server_store sim_gprs Qt6::Core Qt6::Network Qt6::Sql ostrel_options)
if(TARGET Varkon)
  add_dependencies(console_latency Varkon)
endif()
