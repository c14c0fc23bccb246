# The web front end's scripts under ESLint, with the rules of eslint.config.js and no warning
# allowed. scripts/install-deps.sh installs ESLint from package-lock.json into node_modules/.
if(KORVELIN_BUILD_TESTS)
  add_test(NAME frontend.lint
    COMMAND ${CMAKE_SOURCE_DIR}/node_modules/.bin/eslint --max-warnings 0 frontend
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
endif()
