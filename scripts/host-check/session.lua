-- Drives Ardour headless (ardour7-lua) for scripts/host-check.sh. Facts for the shell are
-- printed as "hc: key value" lines; anything else on stdout is Ardour's own chatter.
--
--   session.lua create DIR NAME SAMPLES       two stereo tracks, Track and Key, each with one
--                                             region of SAMPLES at 0; prints the take files
--   session.lua insert DIR NAME FORMAT GAINDB the plug-in on Track, Key on its sidechain
--   session.lua reopen DIR NAME               loads, reports what came back, saves again
--   session.lua preset DIR NAME LABEL         loads the plug-in's preset LABEL as Ardour's
--                                             preset menu does, reports, saves
--   session.lua lane DIR NAME LABEL SYMBOL SECONDS   automates the control LABEL (an LV2
--                                             property: SYMBOL) from its first choice at 0 s
--                                             to its last at SECONDS

local command, dir, name = arg[1], arg[2], arg[3]
local rate = 48000

local function fact(key, value) print(("hc: %s %s"):format(key, tostring(value))) end
local function fail(message) print("hc: error " .. message); os.exit(1) end

local function start_engine(driver)
    local backend = AudioEngine:set_backend("None (Dummy)", "", "")
    if backend:isnil() then fail("no dummy audio backend") end
    backend:set_driver(driver)
    backend:set_device_name("Silence")
    backend:set_sample_rate(rate)
    backend:set_buffer_size(512)
    if AudioEngine:start(false) ~= 0 then fail("the audio engine did not start") end
end

local function route(route_name)
    local r = Session:route_by_name(route_name)
    if r:isnil() then fail("no route " .. route_name) end
    return r
end

local function save()
    Session:save_state("", false, false, false, false, false)
end

-- Ardour's Lua has no headless import, so each track records a silent take that the shell
-- then overwrites with its material; every other part of the session stays Ardour's own.
local function create(samples)
    start_engine("10x Speed")
    if not create_session(dir, name, rate) then fail("cannot create the session") end
    for _, track_name in ipairs({"Track", "Key"}) do
        local tracks = Session:new_audio_track(2, 2, nil, 1, track_name,
            ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
        if tracks:size() ~= 1 then fail("cannot add track " .. track_name) end
    end
    for t in Session:get_tracks():iter() do
        t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
    end
    Session:maybe_enable_record(false)
    Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
    local deadline = ARDOUR.LuaAPI.monotonic_time() + 60e6
    while Session:transport_sample() < samples + rate // 2 do
        if ARDOUR.LuaAPI.monotonic_time() > deadline then fail("the transport did not roll") end
        ARDOUR.LuaAPI.usleep(10000)
    end
    Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
    while not Session:transport_stopped() do ARDOUR.LuaAPI.usleep(10000) end
    Session:disable_record(false, false)

    local length = Temporal.timecnt_t(samples)
    for _, track_name in ipairs({"Track", "Key"}) do
        local track = route(track_name):to_track()
        track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
        local regions = track:playlist():region_list()
        -- The capture is written out after the stop; wait for its region.
        while regions:size() == 0 and ARDOUR.LuaAPI.monotonic_time() < deadline do
            ARDOUR.LuaAPI.usleep(10000)
            regions = track:playlist():region_list()
        end
        if regions:size() ~= 1 then fail("no single take on " .. track_name) end
        local region = regions:table()[1]
        if region:length():samples() < samples then fail("take too short on " .. track_name) end
        region:set_position(Temporal.timepos_t(0))
        region:set_length(length)
        local audio = region:to_audioregion()
        -- The default fades would shape the material's ends.
        audio:set_fade_in_active(false)
        audio:set_fade_out_active(false)
        for c = 0, audio:n_channels() - 1 do
            fact("take", ("%s %d %s"):format(track_name, c + 1,
                region:source(c):to_filesource():path()))
        end
    end
    Session:locations():session_range_location():set(Temporal.timepos_t(0),
        Temporal.timepos_t(samples))
    save()
end

-- The plug-in as Ardour's plugin manager lists it, of the given format.
local function find_plugin(format)
    local found
    for info in ARDOUR.LuaAPI.list_plugins():iter() do
        if info.name == "Brisoll Vantrel" and info.type == ARDOUR.PluginType[format] then
            if found then fail("more than one " .. format .. " Brisoll Vantrel") end
            found = info
        end
    end
    if not found then fail("Ardour lists no " .. format .. " Brisoll Vantrel") end
    return found
end

local function insert_of(track)
    local processor = track:nth_plugin(0)
    if processor:isnil() or processor:to_plugininsert():isnil() then
        fail("no plug-in on Track")
    end
    return processor, processor:to_plugininsert()
end

-- The plug-in's Gain: a VST3 parameter (normalised, like every VST3 parameter in Ardour)
-- or an LV2 patch property (in dB).
local function gain_control(insert)
    local automatable = insert:to_automatable()
    for parameter in automatable:all_automatable_params():iter() do
        local control = automatable:automation_control(parameter, false)
        local label = control:name()
        if label == "Gain" or label:match("[:#/]output$") then return control end
    end
    fail("the plug-in has no Gain control")
end

local function gain_db(control)
    if control:lower() == 0 and control:upper() == 1 then
        return -18 + 36 * control:get_value()
    end
    return control:get_value()
end

-- What Ardour made of the plug-in and its sidechain: how many of the plug-in's input pins
-- it mapped, how many ports it gave the sidechain input and how many of them the key's send
-- feeds, the Gain it shows, its Bypass parameters and the latency it compensates.
local function report(track, key)
    local processor, insert = insert_of(track)
    local plugin = insert:plugin(0)
    fact("plugin", plugin:name())
    fact("pins", insert:natural_input_streams():n_audio())
    local map, mapped = insert:input_map(0), 0
    for pin = 0, insert:natural_input_streams():n_audio() - 1 do
        if map:get(ARDOUR.DataType("audio"), pin) ~= 0xffffffff then mapped = mapped + 1 end
    end
    fact("mapped", mapped)
    local sidechain = insert:sidechain_input()
    if sidechain:isnil() then
        fact("sidechain_ports", 0)
    else
        local ports = sidechain:n_ports():n_audio()
        fact("sidechain_ports", ports)
        -- Fed: connected to the send on the key track.
        local send, fed = key:nth_send(0), 0
        if not send:isnil() and not send:to_send():isnil() then
            local out = send:to_send():output()
            for i = 0, ports - 1 do
                for j = 0, out:n_ports():n_audio() - 1 do
                    if sidechain:audio(i):connected_to(out:audio(j):name()) then
                        fed = fed + 1
                        break
                    end
                end
            end
        end
        fact("sidechain_fed", fed)
    end
    fact("gain_db", ("%.2f"):format(gain_db(gain_control(insert))))
    local bypasses = 0
    for i = 0, plugin:parameter_count() - 1 do
        if plugin:parameter_is_input(i) and plugin:parameter_is_control(i) then
            local _, t = plugin:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
            if t[2].label == "Bypass" then bypasses = bypasses + 1 end
        end
    end
    fact("bypass_params", bypasses)
    fact("latency", processor:signal_latency())
end

-- How many controls show the plug-in's own default (an LV2 patch property reads 0 in Ardour
-- 7.3 until Ardour sets it).
local function defaults_shown(insert)
    local automatable, total, at_default = insert:to_automatable(), 0, 0
    for parameter in automatable:all_automatable_params():iter() do
        local control = automatable:automation_control(parameter, false)
        total = total + 1
        if math.abs(control:get_value() - control:normal()) < 1e-6 then
            at_default = at_default + 1
        end
    end
    return ("%d of %d"):format(at_default, total)
end

local function insert(format, gain)
    start_engine("Normal Speed")
    if not load_session(dir, name) then fail("cannot load the session") end
    local track, key = route("Track"), route("Key")
    local info = find_plugin(format)
    fact("plugin_path", info.path)
    local processor = ARDOUR.LuaAPI.new_plugin(Session, info.unique_id, info.type, "")
    if processor:isnil() then fail("cannot instantiate the plug-in") end
    if track:add_processor_by_index(processor, 0, nil, true) ~= 0 then
        fail("cannot add the plug-in to Track")
    end
    -- As the mixer's "add sidechain" does: a sidechain input on the insert, fed by a send on
    -- the key track. The pins are left as Ardour maps them.
    if not track:add_sidechain(processor) then fail("add_sidechain refused") end
    local insert = processor:to_plugininsert()
    ARDOUR.LuaAPI.usleep(300000)
    fact("defaults_shown", defaults_shown(insert))
    local send = ARDOUR.LuaAPI.new_send(Session, key, key:amp())
    if send:isnil() then fail("cannot add a send on Key") end
    send:to_send():set_remove_on_disconnect(true)
    local from, to = send:to_send():output(), insert:sidechain_input()
    local n = to:n_ports():n_audio()
    for i = 0, from:n_ports():n_audio() - 1 do
        from:audio(i):connect(to:audio(i % n):name())
    end
    -- The key is heard only through the sidechain.
    key:output():disconnect_all(nil)
    local control = gain_control(insert)
    local value = gain
    if control:lower() == 0 and control:upper() == 1 then value = (gain + 18) / 36 end -- -18..18 dB
    control:set_value(value, PBD.GroupControlDisposition.NoGroup)
    ARDOUR.LuaAPI.usleep(200000)
    report(track, key)
    save()
end

-- The plug-in's control of the given label (a VST3 parameter's name, an LV2 property's label
-- or the end of its URI).
local function control_of(insert, label, symbol)
    local automatable = insert:to_automatable()
    for parameter in automatable:all_automatable_params():iter() do
        local control = automatable:automation_control(parameter, false)
        local name = control:name()
        if name == label or name:match("[:#/]" .. symbol .. "$") then return control end
    end
    fail("the plug-in has no control " .. label)
end

local function preset(label)
    start_engine("Normal Speed")
    if not load_session(dir, name) then fail("cannot load the session") end
    local processor, insert = insert_of(route("Track"))
    local plugin = insert:plugin(0)
    local listed = 0
    for _ in plugin:get_info():get_presets(false):iter() do listed = listed + 1 end
    fact("presets_listed", listed)
    local record = plugin:preset_by_label(label)
    if not record or not record.valid then fail("no preset " .. label) end
    fact("preset_loaded", plugin:load_preset(record))
    fact("last_preset", plugin:last_preset().label)
    -- The latency and values follow once the plug-in has run.
    ARDOUR.LuaAPI.usleep(500000)
    fact("latency", processor:signal_latency())
    fact("gain_db", ("%.2f"):format(gain_db(gain_control(insert))))
    save()
end

-- Ardour's lane interpolation, by its name.
local interpolations = {[0] = "Discrete", [1] = "Linear", [2] = "Curved", [3] = "Logarithmic",
    [4] = "Exponential"}

local function lane(label, symbol, seconds)
    start_engine("Normal Speed")
    if not load_session(dir, name) then fail("cannot load the session") end
    local _, insert = insert_of(route("Track"))
    local control = control_of(insert, label, symbol)
    local list = control:alist()
    list:add(Temporal.timepos_t(0), control:lower(), false, false)
    list:add(Temporal.timepos_t(math.floor(seconds * rate + 0.5)), control:upper(), false, false)
    control:set_automation_state(ARDOUR.AutoState.Play)
    fact("lane_points", list:size())
    fact("lane_interpolation", interpolations[list:interpolation()] or list:interpolation())
    fact("lane_toggled", control:desc().toggled)
    save()
end

local function reopen()
    start_engine("Normal Speed")
    if not load_session(dir, name) then fail("cannot load the session") end
    ARDOUR.LuaAPI.usleep(200000)
    report(route("Track"), route("Key"))
    save()
end

if command == "create" then
    create(math.tointeger(tonumber(arg[4])))
elseif command == "insert" then
    insert(arg[4], tonumber(arg[5]))
elseif command == "reopen" then
    reopen()
elseif command == "preset" then
    preset(arg[4])
elseif command == "lane" then
    lane(arg[4], arg[5], tonumber(arg[6]))
else
    fail("unknown command " .. tostring(command))
end
close_session()
