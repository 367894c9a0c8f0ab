include("${CMAKE_CURRENT_LIST_DIR}/karvona_header_only.cmake")
karvona_header_only_package(CLI11 CLI11::CLI11 CLI)
