# Included by CTest after gtest discovery: the tests that start UlvoHubBridge
# share one lock, because each running bridge holds one of the eight ports.
if(DEFINED hub_bridge_tests_TESTS)
  set_tests_properties(${hub_bridge_tests_TESTS} PROPERTIES RESOURCE_LOCK ulvo_hub_bridge_ports)
endif()
