-- Session manager policy for the virtual camera: a second video client
-- that asks for another format (pixel format, size or frame rate) than the
-- one the camera streams in goes to one of the camera's format streams.
--
-- A streaming output port carries one format, and a client linked to it is
-- handed that format whatever it offered. Next to its camera node the
-- extension publishes format streams (not video sources, never linked on
-- their own), each offering everything the camera offers; every one of
-- these nodes shows the format it streams in (lumeport.client-format, "<id>
-- <width>x<height>@<rate>", empty while it has none). This script runs
-- before the default policy links a new capture stream: when that stream
-- targets the camera (by name, serial or id, or as the default video
-- source) while the camera streams a format the stream cannot take, it
-- sets the stream's target.object metadata to a format stream that streams
-- one it can take, else to an idle one, which then takes its format.
-- Without the extension's format streams nothing changes.
--
-- Another client may publish a node under the camera's name or
-- description, and the default policy links a stream that targets the name
-- to the first node of that name it finds. The extension names its camera
-- node in the "default" metadata (subject 0, lumeport.camera = the node's
-- serial) and keeps that entry right. While another node takes the camera's
-- name or description, a stream that targets the camera or such a node is
-- sent to the camera node by its serial, and format streams are taken only
-- from the camera's own client.
--
-- An error in a script's main chunk stops WirePlumber 0.4 as a whole: the
-- setup runs protected, and so does each event, so that a failure here
-- costs only the steering.

local SOURCE_KEY = "lumeport.format-stream.source"
local CAMERA_FORMAT_KEY = "lumeport.client-format"
local GENUINE_CAMERA_KEY = "lumeport.camera"

local function setUp ()
  local function nodesOfClass (media_class)
    return ObjectManager {
      Interest {
        type = "node",
        Constraint { "media.class", "=", media_class, type = "pw-global" },
      }
    }
  end

  -- Kept in globals: an object manager only lives while it is referenced.
  lumeport_clients_om = nodesOfClass ("Stream/Input/Video")
  lumeport_format_streams_om = nodesOfClass ("Stream/Output/Video")
  lumeport_cameras_om = nodesOfClass ("Video/Source")

  lumeport_metadata_om = ObjectManager {
    Interest {
      type = "metadata",
      Constraint { "metadata.name", "=", "default" },
    }
  }

  -- The clients whose target this script set, by node id, and the idle
  -- format streams it sent one to, by node id, with that client's id.
  lumeport_steered = {}
  lumeport_reserved = {}

  -- A node's format as it shows it: pixel format id, size and rate.
  local function streamedMode (node)
    local value = node.properties[CAMERA_FORMAT_KEY]
    if type (value) ~= "string" then return nil end
    local format, width, height, rate = value:match ("^(%d+) (%d+)x(%d+)@(%d+)$")
    if format == nil then return nil end
    return { format = tonumber (format), width = tonumber (width),
             height = tonumber (height), rate = tonumber (rate) }
  end

  -- The pixel format ids one EnumFormat param offers; none when it leaves
  -- the pixel format open.
  local function offeredFormats (param)
    local formats = {}
    local parsed = param:parse ()
    local format = parsed and parsed.properties and parsed.properties.format
    if type (format) == "number" then
      formats[format] = true
    elseif type (format) == "table" then
      for _, value in ipairs (format) do
        if type (value) == "number" then formats[value] = true end
      end
    end
    return formats
  end

  -- Whether one of the client's EnumFormat params takes the mode: its
  -- pixel format by the parsed ids, its size and rate by filtering the
  -- param with them (the parsed form does not carry sizes and fractions
  -- inside choices). Nothing when the client offers no param yet.
  local function accepts (client, mode)
    local candidate = Pod.Object {
      "Spa:Pod:Object:Param:Format", "Format",
      mediaType = "video", mediaSubtype = "raw",
      size = Pod.Rectangle (mode.width, mode.height),
      framerate = Pod.Fraction (mode.rate, 1),
    }
    local any = false
    for param in client:iterate_params ("EnumFormat") do
      any = true
      local formats = offeredFormats (param)
      if (next (formats) == nil or formats[mode.format]) and param:filter (candidate) ~= nil then
        return true
      end
    end
    if not any then return nil end
    return false
  end

  local function targetsCamera (client_props, camera)
    local props = camera.properties
    local target = client_props["target.object"] or client_props["node.target"]
    if target == nil then
      local default_nodes = Plugin.find ("default-nodes-api")
      if default_nodes == nil then return false end
      local default_id = default_nodes:call ("get-default-node", "Video/Source")
      return default_id ~= nil and tonumber (default_id) == camera["bound-id"]
    end
    return target == props["node.name"] or target == props["object.serial"] or
        tonumber (target) == camera["bound-id"]
  end

  local function isFormatStream (key, value)
    for stream in lumeport_format_streams_om:iterate () do
      if (key == "target.object" and stream.properties["object.serial"] == value) or
          (key == "target.node" and tostring (stream["bound-id"]) == value) then
        return true
      end
    end
    return false
  end

  -- The session manager remembers a stream's target by application and
  -- gives it to the application's next stream: a format stream chosen for
  -- an earlier client is no target for a new one.
  local function clearRestoredTarget (metadata, id)
    for _, key in ipairs ({ "target.object", "target.node" }) do
      local value = metadata:find (id, key)
      if value ~= nil and isFormatStream (key, value) then
        metadata:set (id, key, nil, nil)
      end
    end
  end

  local function steerTo (metadata, client, stream, why)
    local id = client["bound-id"]
    lumeport_steered[id] = true
    metadata:set (id, "target.object", "Spa:Id", stream.properties["object.serial"])
    Log.info (client, why .. ": linked to " .. tostring (stream.properties["node.name"]))
  end

  -- The camera node the extension names in the metadata, while it is there.
  local function genuineCamera (metadata)
    local serial = metadata:find (0, GENUINE_CAMERA_KEY)
    if serial == nil then return nil end
    return lumeport_cameras_om:lookup {
      Constraint { "object.serial", "=", serial, type = "pw-global" },
    }
  end

  -- Whether a node of another client than the camera's takes its name or
  -- description.
  local function takesNamesOf (node, camera)
    local props, camera_props = node.properties, camera.properties
    return props["client.id"] ~= camera_props["client.id"] and
        (props["node.name"] == camera_props["node.name"] or
         (props["node.description"] ~= nil and props["node.description"] == camera_props["node.description"]))
  end

  local function impostorPresent (camera)
    for _, om in ipairs ({ lumeport_cameras_om, lumeport_format_streams_om }) do
      for node in om:iterate () do
        if takesNamesOf (node, camera) then return true end
      end
    end
    return false
  end

  -- Sends the client to the camera or, when the camera streams a format
  -- the client cannot take, to one of its format streams; pinned, the
  -- client goes to the camera node by its serial in any case.
  local function steerForCamera (metadata, client, camera, pinned)
    local id = client["bound-id"]
    local function stay ()
      if pinned then steerTo (metadata, client, camera, "another node takes the camera's name") end
    end
    -- An idle camera takes the client's format.
    local camera_mode = streamedMode (camera)
    if camera.state ~= "running" or camera_mode == nil then return stay () end
    local takes = accepts (client, camera_mode)
    if takes == nil or takes then return stay () end
    local idle = nil
    for stream in lumeport_format_streams_om:iterate () do
      if stream.properties[SOURCE_KEY] == camera.properties["node.name"] and
          stream.properties["client.id"] == camera.properties["client.id"] then
        local mode = streamedMode (stream)
        if mode ~= nil then
          if accepts (client, mode) then
            steerTo (metadata, client, stream, "camera streams another format")
            return
          end
        elseif idle == nil and lumeport_reserved[stream["bound-id"]] == nil then
          idle = stream
        end
      end
    end
    if idle ~= nil then
      -- Kept for this client until it goes, so that a second client
      -- coming before it has negotiated is not sent there too.
      lumeport_reserved[idle["bound-id"]] = id
      steerTo (metadata, client, idle, "camera streams another format")
    else
      Log.warning (client, "camera streams another format and no format stream is free")
      stay ()
    end
  end

  local function steer (client)
    local client_props = client.properties
    local metadata = lumeport_metadata_om:lookup ()
    if metadata == nil then return end
    local id = client["bound-id"]
    if lumeport_steered[id] then return end
    clearRestoredTarget (metadata, id)
    local genuine = genuineCamera (metadata)
    for camera in lumeport_cameras_om:iterate () do
      if targetsCamera (client_props, camera) then
        -- A client asking for a node that takes the camera's names asks
        -- for the camera.
        if genuine ~= nil and (camera["bound-id"] == genuine["bound-id"] or takesNamesOf (camera, genuine)) and
            impostorPresent (genuine) then
          steerForCamera (metadata, client, genuine, true)
        else
          steerForCamera (metadata, client, camera, false)
        end
        return
      end
    end
  end

  lumeport_clients_om:connect ("object-added", function (_, client)
    local ok, problem = pcall (steer, client)
    if not ok then Log.warning (client, "not steered: " .. tostring (problem)) end
  end)

  lumeport_metadata_om:connect ("object-added", function (_, metadata)
    metadata:connect ("changed", function (_, subject, key, _, value)
      if (key ~= "target.object" and key ~= "target.node") or value == nil or
          lumeport_steered[subject] then
        return
      end
      local client = lumeport_clients_om:lookup {
        Constraint { "bound-id", "=", subject, type = "gobject" },
      }
      if client ~= nil and isFormatStream (key, value) then
        local ok, problem = pcall (steer, client)
        if not ok then Log.warning (client, "not steered: " .. tostring (problem)) end
      end
    end)
  end)

  -- The target and the reservation go with the client.
  local function forget (client)
    local id = client["bound-id"]
    for stream_id, holder in pairs (lumeport_reserved) do
      if holder == id then lumeport_reserved[stream_id] = nil end
    end
    if not lumeport_steered[id] then return end
    lumeport_steered[id] = nil
    local metadata = lumeport_metadata_om:lookup ()
    if metadata ~= nil then metadata:set (id, "target.object", nil, nil) end
  end

  lumeport_clients_om:connect ("object-removed", function (_, client)
    pcall (forget, client)
  end)

  lumeport_metadata_om:activate ()
  lumeport_cameras_om:activate ()
  lumeport_format_streams_om:activate ()
  lumeport_clients_om:activate ()
end

local ok, problem = pcall (setUp)
if not ok then
  Log.warning ("camera format steering disabled: " .. tostring (problem))
end
