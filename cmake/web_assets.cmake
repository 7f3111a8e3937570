# The page's files (web/ and the npm packages it loads) built into the web layer as a source
# file, so that an installed pbcinfo needs nothing beside it. Defines the target
# pbcmend_web_assets and PBCMEND_WEB_ASSETS_CPP. (Filled in by the web layer's build.)
set(PBCMEND_WEB_ASSETS_CPP ${CMAKE_BINARY_DIR}/web_assets.cpp)
add_custom_target(pbcmend_web_assets)
file(WRITE ${PBCMEND_WEB_ASSETS_CPP} "// Placeholder until the asset embedding is built.\n")
