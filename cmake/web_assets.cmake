# The page's files (web/ and the npm packages it loads) built into the web layer as a source
# file, so that an installed pbcinfo needs nothing beside it. Defines the target
# pbcmend_web_assets and PBCMEND_WEB_ASSETS_CPP.
#
# The npm packages come from web/package-lock.json: `npm ci` runs in web/ when web/node_modules
# is missing (or older than the lockfile). tools/embed_files writes the source again whenever
# one of the files changes.
set(PBCMEND_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(PBCMEND_WEB_ASSETS_CPP ${CMAKE_BINARY_DIR}/web_assets.cpp)
# URL path, content type, file: the URL space of the page, but for "/" (the same file as
# /index.html) and what the server makes from the disc.
set(PBCMEND_WEB_FILES
  /index.html text/html ${PBCMEND_WEB_DIR}/index.html
  /style.css text/css ${PBCMEND_WEB_DIR}/style.css
  /app.js text/javascript ${PBCMEND_WEB_DIR}/app.js
  /machine.js text/javascript ${PBCMEND_WEB_DIR}/machine.js
  /vendor/jsmpeg.js text/javascript
  ${PBCMEND_WEB_DIR}/node_modules/@cycjimmy/jsmpeg-player/dist/jsmpeg-player.umd.min.js
  /vendor/viz.js text/javascript
  ${PBCMEND_WEB_DIR}/node_modules/@viz-js/viz/dist/viz-global.js)
set(PBCMEND_WEB_INPUTS "")
set(PBCMEND_NPM_FILES "")
list(LENGTH PBCMEND_WEB_FILES count)
math(EXPR last "${count} - 1")
foreach(i RANGE 2 ${last} 3)
  list(GET PBCMEND_WEB_FILES ${i} file)
  if(file MATCHES "/node_modules/")
    list(APPEND PBCMEND_NPM_FILES ${file})
  else()
    list(APPEND PBCMEND_WEB_INPUTS ${file})
  endif()
endforeach()

set(npm_stamp ${PBCMEND_WEB_DIR}/node_modules/.package-lock.json)
if(PBCMEND_NPM)
  # npm writes node_modules/.package-lock.json on every install: it stands for the packages,
  # and the page's files depend on it, not on the packages' files, which npm leaves with the
  # dates of their tarballs (and which a Makefile build could not depend on before they
  # exist).
  add_custom_command(
    OUTPUT ${npm_stamp}
    BYPRODUCTS ${PBCMEND_NPM_FILES}
    COMMAND ${PBCMEND_NPM} ci --no-audit --no-fund
    COMMAND ${CMAKE_COMMAND} -E touch ${npm_stamp}
    DEPENDS ${PBCMEND_WEB_DIR}/package-lock.json ${PBCMEND_WEB_DIR}/package.json
    WORKING_DIRECTORY ${PBCMEND_WEB_DIR}
    COMMENT "Installing the page's npm packages (npm ci in web/)"
    VERBATIM)
  set(npm_depends ${npm_stamp})
else()
  # No npm: the packages that web/node_modules holds already.
  set(npm_depends ${PBCMEND_NPM_FILES})
endif()

add_executable(pbcmend_embed_files ${PROJECT_SOURCE_DIR}/tools/embed_files.cpp)
target_compile_options(pbcmend_embed_files PRIVATE ${PBCMEND_WARNINGS})
add_custom_command(
  OUTPUT ${PBCMEND_WEB_ASSETS_CPP}
  COMMAND pbcmend_embed_files ${PBCMEND_WEB_ASSETS_CPP} ${PBCMEND_WEB_FILES}
  DEPENDS pbcmend_embed_files ${PBCMEND_WEB_INPUTS} ${npm_depends}
  COMMENT "Building the page's files into pbcinfo"
  VERBATIM)
add_custom_target(pbcmend_web_assets DEPENDS ${PBCMEND_WEB_ASSETS_CPP})
