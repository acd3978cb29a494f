# The speech-engine library's resource bundle: "corvenna" in the resources folder (the build tree's
# "resources", or "<prefix>/lib/lumaret" installed; see platform/resources.h). It holds the LuxTTS English
# lexicon, made here from pocketsphinx's en-us word list pronounced by espeak-ng (scripts/make-luxtts-lexicon),
# and the hand-written G2P auxiliary data.
#
# Making the lexicon takes about 80 s of processor time (23 s on four processors, 40 s on two), once: the
# command runs only when the word list or the script change, and the script keeps each result in
# ~/.cache/lumaret/luxtts-lexicon under a key of its inputs (word list, espeak-ng version, script), so a clean
# clone of the same inputs copies the 0.8 MB file instead.
set(LUMARET_CORVENNA_RESOURCES_DIR ${CMAKE_BINARY_DIR}/resources/corvenna)
set(LUMARET_INSTALL_CORVENNA_RESOURCES_DIR lib/lumaret/corvenna)

pkg_get_variable(LUMARET_POCKETSPHINX_MODELDIR pocketsphinx modeldir)
set(LUMARET_LUXTTS_WORDS ${LUMARET_POCKETSPHINX_MODELDIR}/en-us/cmudict-en-us.dict)
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(LUMARET_LUXTTS_LEXICON_CACHE $ENV{XDG_CACHE_HOME}/lumaret/luxtts-lexicon)
else()
  set(LUMARET_LUXTTS_LEXICON_CACHE $ENV{HOME}/.cache/lumaret/luxtts-lexicon)
endif()

set(LUMARET_LUXTTS_LEXICON ${LUMARET_CORVENNA_RESOURCES_DIR}/luxtts_en_us_lexicon.tsv.zz)
add_custom_command(
  OUTPUT ${LUMARET_LUXTTS_LEXICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMARET_CORVENNA_RESOURCES_DIR}
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/make-luxtts-lexicon ${LUMARET_LUXTTS_WORDS} ${LUMARET_LUXTTS_LEXICON}
          ${LUMARET_LUXTTS_LEXICON_CACHE}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make-luxtts-lexicon ${LUMARET_LUXTTS_WORDS}
  COMMENT "Making the LuxTTS English lexicon"
  VERBATIM)

set(LUMARET_LUXTTS_AUX ${LUMARET_CORVENNA_RESOURCES_DIR}/luxtts_en_us_g2p_aux.json)
add_custom_command(
  OUTPUT ${LUMARET_LUXTTS_AUX}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/engine/synthesis/luxtts/resources/luxtts_en_us_g2p_aux.json
          ${LUMARET_LUXTTS_AUX}
  DEPENDS ${PROJECT_SOURCE_DIR}/engine/synthesis/luxtts/resources/luxtts_en_us_g2p_aux.json
  VERBATIM)

add_custom_target(corvenna_resources ALL DEPENDS ${LUMARET_LUXTTS_LEXICON} ${LUMARET_LUXTTS_AUX})
install(FILES ${LUMARET_LUXTTS_LEXICON} ${LUMARET_LUXTTS_AUX} DESTINATION ${LUMARET_INSTALL_CORVENNA_RESOURCES_DIR})
