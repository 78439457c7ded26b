# Where `cmake --install` puts the plug-ins on Linux, and what it checks first. Included by the
# top-level file, which sets vantrel_install_folders (the install's note of the folders it makes).
include(GNUInstallDirs)
set(VANTREL_VST3_INSTALL_DIR "$ENV{HOME}/.vst3" CACHE PATH "Where cmake --install puts the VST3 bundle")
set(VANTREL_LV2_INSTALL_DIR "$ENV{HOME}/.lv2" CACHE PATH "Where cmake --install puts the LV2 bundle")
get_target_property(vantrel_vst3_bundle Vantrel_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property(vantrel_lv2_bundle Vantrel_LV2 JUCE_PLUGIN_ARTEFACT_FILE)
# Where VST3 hosts on Linux look for a user's presets of a plug-in: vendor, then plug-in.
set(VANTREL_VST3_PRESET_INSTALL_DIR "$ENV{HOME}/.vst3/presets/Brisoll/Brisoll Vantrel"
    CACHE PATH "Where cmake --install puts the factory presets as VST3 preset files")
install(CODE "
        set(VANTREL_INSTALL_PARTS
            \"the VST3 plug-in|${vantrel_vst3_bundle}/Contents/*/*.so\"
            \"the LV2 plug-in|${vantrel_lv2_bundle}/*.so\"
            \"the LV2 description|${vantrel_lv2_bundle}/manifest.ttl\"
            \"the Standalone application|$<TARGET_FILE:Vantrel_Standalone>\"
            \"the VST3 presets|${VANTREL_VST3_PRESETS_DIR}/*.vstpreset\")
        set(VANTREL_INSTALL_ROOTS \"${VANTREL_VST3_INSTALL_DIR}\" \"${VANTREL_LV2_INSTALL_DIR}\"
            \"${VANTREL_VST3_PRESET_INSTALL_DIR}\" \"${CMAKE_INSTALL_BINDIR}\")
        set(VANTREL_INSTALL_FOLDERS \"${vantrel_install_folders}\")
        include(\"${PROJECT_SOURCE_DIR}/cmake/InstallCheck.cmake\")")
install(DIRECTORY "${vantrel_vst3_bundle}" DESTINATION "${VANTREL_VST3_INSTALL_DIR}"
    USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${vantrel_lv2_bundle}" DESTINATION "${VANTREL_LV2_INSTALL_DIR}"
    USE_SOURCE_PERMISSIONS)
install(PROGRAMS "$<TARGET_FILE:Vantrel_Standalone>" DESTINATION "${CMAKE_INSTALL_BINDIR}"
    RENAME brisoll-vantrel)
install(DIRECTORY "${VANTREL_VST3_PRESETS_DIR}/" DESTINATION "${VANTREL_VST3_PRESET_INSTALL_DIR}"
    FILES_MATCHING PATTERN "*.vstpreset")
