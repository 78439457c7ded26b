# The macOS build: the plug-in as an Audio Unit effect beside the VST3 and the Standalone
# application, and where `cmake --install` puts them. Included by the top-level file on Apple
# systems alone; the framework comes from VANTREL_JUCE_DIR or VANTREL_FETCH_JUCE there
# (cmake/Framework.cmake), as Debian's has no Audio Unit client.

# What juce_add_plugin takes beside the arguments every system shares. The component's
# four-character codes are the plug-in's manufacturer and plug-in codes (Brsl, Vntl); hosts
# find it as aufx Vntl Brsl. Its Info.plist names the factory function <prefix>Factory, which
# processor/AuEntry.cpp defines.
set(VANTREL_PLUGIN_FORMATS AU VST3 Standalone)
set(VANTREL_PLATFORM_PLUGIN_OPTIONS
    AU_MAIN_TYPE kAudioUnitType_Effect
    AU_EXPORT_PREFIX Brisoll_VantrelAU)

# The component's factory is the framework's, renamed where its Audio Unit client compiles,
# behind the one of processor/AuEntry.cpp (which says why).
function(vantrel_apple_plugin_entry modules_path)
    if(NOT EXISTS "${modules_path}/juce_audio_plugin_client/AU/juce_AU_Wrapper.mm")
        message(FATAL_ERROR "The framework at ${modules_path} has no Audio Unit client: configure "
                            "with -DVANTREL_FETCH_JUCE=ON or -DVANTREL_JUCE_DIR=<a JUCE 7.0.5 "
                            "checkout>")
    endif()
    set_property(
        SOURCE "${modules_path}/juce_audio_plugin_client/juce_audio_plugin_client_AU_1.mm"
        TARGET_DIRECTORY Vantrel_AU
        APPEND PROPERTY COMPILE_DEFINITIONS
            Brisoll_VantrelAUFactory=juce_Brisoll_VantrelAUFactory)
    set(entry "${PROJECT_SOURCE_DIR}/processor/AuEntry.cpp")
    target_sources(Vantrel_AU PRIVATE "${entry}")
    vantrel_warnings(Vantrel_AU "${entry}")
endfunction()

# Where a user's hosts look on macOS: the Audio Unit and the VST3 in the user's plug-in folders,
# the presets in the user's preset folder (vendor, then plug-in), the application in the user's
# Applications. The install checks what is built and notes the folders it makes, and the
# uninstall removes them again, as on Linux (cmake/InstallCheck.cmake, cmake/Uninstall.cmake).
function(vantrel_apple_install folders_file)
    set(plugins "$ENV{HOME}/Library/Audio/Plug-Ins")
    set(VANTREL_AU_INSTALL_DIR "${plugins}/Components" CACHE PATH
        "Where cmake --install puts the Audio Unit")
    set(VANTREL_VST3_INSTALL_DIR "${plugins}/VST3" CACHE PATH
        "Where cmake --install puts the VST3 bundle")
    set(VANTREL_VST3_PRESET_INSTALL_DIR
        "$ENV{HOME}/Library/Audio/Presets/Brisoll/Brisoll Vantrel" CACHE PATH
        "Where cmake --install puts the factory presets as VST3 preset files")
    set(VANTREL_APP_INSTALL_DIR "$ENV{HOME}/Applications" CACHE PATH
        "Where cmake --install puts the Standalone application")
    get_target_property(au_bundle Vantrel_AU JUCE_PLUGIN_ARTEFACT_FILE)
    get_target_property(vst3_bundle Vantrel_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
    set(application "$<TARGET_BUNDLE_DIR:Vantrel_Standalone>")
    install(CODE "
        set(VANTREL_INSTALL_PARTS
            \"the Audio Unit|${au_bundle}/Contents/MacOS/*\"
            \"the VST3 plug-in|${vst3_bundle}/Contents/MacOS/*\"
            \"the Standalone application|${application}/Contents/MacOS/*\"
            \"the VST3 presets|${VANTREL_VST3_PRESETS_DIR}/*.vstpreset\")
        set(VANTREL_INSTALL_ROOTS \"${VANTREL_AU_INSTALL_DIR}\" \"${VANTREL_VST3_INSTALL_DIR}\"
            \"${VANTREL_VST3_PRESET_INSTALL_DIR}\" \"${VANTREL_APP_INSTALL_DIR}\")
        set(VANTREL_INSTALL_FOLDERS \"${folders_file}\")
        include(\"${PROJECT_SOURCE_DIR}/cmake/InstallCheck.cmake\")")
    install(DIRECTORY "${au_bundle}" DESTINATION "${VANTREL_AU_INSTALL_DIR}"
        USE_SOURCE_PERMISSIONS)
    install(DIRECTORY "${vst3_bundle}" DESTINATION "${VANTREL_VST3_INSTALL_DIR}"
        USE_SOURCE_PERMISSIONS)
    install(DIRECTORY "${application}" DESTINATION "${VANTREL_APP_INSTALL_DIR}"
        USE_SOURCE_PERMISSIONS)
    install(DIRECTORY "${VANTREL_VST3_PRESETS_DIR}/"
        DESTINATION "${VANTREL_VST3_PRESET_INSTALL_DIR}" FILES_MATCHING PATTERN "*.vstpreset")
endfunction()
