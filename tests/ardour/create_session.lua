-- ardour7-lua create_session.lua <dir> <name> <rate> <VST3|LV2> <plug-in name or URI> <preset or ->
--                                [<parameter index> <normalised value>]
local dir, name, rate, format, id, preset = arg[1], arg[2], tonumber (arg[3]), arg[4], arg[5], arg[6]
if preset == "-" then preset = "" end
local s = create_session (dir, name, rate)
assert (s, "could not create the session")
local tracks = s:new_audio_track (1, 2, nil, 1, "click", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local route = tracks:front ()
local plugin = ARDOUR.LuaAPI.new_plugin (s, id, ARDOUR.PluginType[format], preset)
assert (not plugin:isnil (), "the plug-in is not known to Ardour")
if preset ~= "" then
  assert (plugin:to_insert ():plugin (0):last_preset ().label == preset, "the preset was not loaded")
end
route:add_processor_by_index (plugin, 0, nil, true)
if arg[7] then
  assert (ARDOUR.LuaAPI.set_processor_param (plugin, tonumber (arg[7]), tonumber (arg[8])), "could not set the parameter")
end
s:save_state ("")
print ("session created")
close_session ()
