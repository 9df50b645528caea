# Draining a modem's backlog: the server core against the modem emulator.
add_executable(modem_drain modem_drain.cpp)
target_link_libraries(modem_drain PRIVATE server_core sim_modem Qt6::Core ostrel_options)
